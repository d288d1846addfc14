// Implementations of the JB2 page and dictionary shape stores.
#pragma once

#include "jb2/jb2_render_index.h"
#include "jb2/jb2_shape.h"

namespace _Orv_Internal_NS_ {

// Growth unit of shape lists, and the room reserved in new ones.
constexpr uint32_t kShapeAllocationUnit = 128;
constexpr uint32_t kReservedDictionaryShapes = 32;
constexpr uint32_t kReservedPageShapes = 128;

// Capacity to count; an empty list frees its block.
void compactShapeList(Orvane::DjVu::JB2::ShapeList& shapes);

class JB2DictionaryImpl final : public Orvane::DjVu::JB2::JB2Dictionary {
 public:
  JB2DictionaryImpl();
  const Orvane::DjVu::JB2::ShapeList& getShapes() const override { return shapes_; }
  Orvane::DjVu::JB2::ShapeList& getShapes() override { return shapes_; }
  void compact() override { compactShapeList(shapes_); }
  void invalidate() override {}

 private:
  Orvane::DjVu::JB2::ShapeList shapes_;
};

class JB2PageImpl final : public Orvane::DjVu::JB2::JB2Page {
 public:
  JB2PageImpl(int32_t width, int32_t height);
  const Orvane::DjVu::JB2::ShapeList& getShapes() const override { return shapes_; }
  Orvane::DjVu::JB2::ShapeList& getShapes() override {
    invalidate();
    return shapes_;
  }
  void compact() override;
  void invalidate() override {
    renderIndex_.free();
    renderShapes_.free();
  }
  void loadFGbz(Orvane::DjVu::Chunk* chunk) override;
  void addFGbz(Orvane::Stream* payload) override;
  int32_t getWidth() const override { return width_; }
  int32_t getHeight() const override { return height_; }
  bool hasFGbz() const override { return fgbzLoaded_; }
  void renderMask(uint8_t* dst, int32_t dstStride, uint32_t photometric, const Orvane::DjVu::JB2::Rect* rect,
                  uint32_t targetWidth, uint32_t targetHeight, bool alphaOutput, bool boxFilter) override;
  void renderColor(uint8_t* dst, int32_t dstStride, uint32_t photometric, const Orvane::DjVu::JB2::Rect* rect,
                   uint32_t targetWidth, uint32_t targetHeight, const uint8_t* fgPixels, int32_t fgStride,
                   uint32_t fgWidth, uint32_t fgHeight, bool alphaOutput, bool boxFilter) override;
  // The row index, built when empty; for tests of its reuse.
  const RenderIndex& getRenderIndex() const { return renderIndex_; }
  void encodeSjbz(Orvane::Storage* storage) const override;
  Orvane::AutoPtr<Orvane::DjVu::Chunk> encodeSjbzChunk() const override;
  void encodeFGbz(Orvane::Storage* storage) const override;
  Orvane::AutoPtr<Orvane::DjVu::Chunk> encodeFGbzChunk() const override;
  const Orvane::DjVu::JB2::JB2Dictionary* getDictionary() const override { return dictionary_.get(); }
  Orvane::DjVu::JB2::JB2Dictionary* getDictionary() override {
    invalidate();
    return dictionary_.get();
  }

 private:
  int32_t width_;
  int32_t height_;
  bool fgbzLoaded_ = false;
  Orvane::AutoPtr<Orvane::DjVu::JB2::JB2Dictionary> dictionary_;
  Orvane::DjVu::JB2::ShapeList shapes_;
  // Shapes per page row and by y, built by the renderers; dropped whenever the shapes may change.
  RenderIndex renderIndex_;
  RenderShapes renderShapes_;
};

}  // namespace _Orv_Internal_NS_
