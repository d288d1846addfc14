// The JB2 encoder of a dictionary group: extraction, palettes, one classification, payload writers.
#include <algorithm>
#include <memory>
#include <vector>

#include "chunkmanager/chunk_payload.h"
#include "jb2/jb2_classify.h"
#include "jb2/jb2_coder.h"
#include "jb2/jb2_encoder.h"
#include "jb2/jb2_extract.h"
#include "jb2/jb2_palette.h"
#include "orv_error.h"
#include "orv_string.h"

namespace _Orv_Internal_NS_ {

using namespace Orvane::DjVu::JB2;
using Orvane::AutoPtr;

namespace {

constexpr const char* kClass = "Orvane::DjVu::JB2::JB2Encoder";
// Pages reserved at creation.
constexpr uint32_t kReservedPages = 8;

class JB2EncoderImpl final : public JB2Encoder {
 public:
  explicit JB2EncoderImpl(const Params* params)
      : dictionary_(JB2Dictionary::create()), pages_(0, kReservedPages) {
    if (params) params_ = *params;
  }

  void addPage(const uint8_t* bits, int32_t stride, int32_t packed, int32_t width, int32_t height, const uint8_t* colourPixels,
               int32_t colourStride, int32_t colourPhotometric, const Params*) override {
    if (dictionaryGenerated_ || failure_) {
      ORV_THROW(kClass, Orvane::errOperationFailed, "JB2Encoder : Cannot add page due to existing dictionary.");
    }
    // The photometric is checked and the palette built before the page joins the group, so a failure adds nothing.
    if (colourPixels) colourBytesPerPixel(colourPhotometric);
    AutoPtr<JB2Page> page = JB2Page::create(width, height);
    extractShapes(width, height, packed, stride, bits, colourPixels, colourStride, colourPhotometric, page.get());
    page->compact();
    std::unique_ptr<Palette> palette;
    if (colourPixels) {
      palette = std::make_unique<Palette>();
      if (!page->getShapes().isEmpty()) {
        PaletteGenerator generator;
        generator.generatePalette(page->getShapes(), palette->colours, palette->indices, colourPixels, colourStride,
                                  colourPhotometric, width, height);
      }
    }
    palettes_.reserve(pages_.getSize() + 1);
    pages_.add(page);
    palettes_.push_back(std::move(palette));
  }

  bool isDjbzEmpty() override {
    generateDict(true);
    return dictionary_->getShapes().isEmpty();
  }

  void encodeDjbz(Orvane::Storage* storage) override {
    if (isDjbzEmpty()) return;
    Compressor::encodeDjbz(storage, dictionary_->getShapes());
  }

  AutoPtr<Orvane::DjVu::Chunk> encodeDjbzChunk() override {
    if (isDjbzEmpty()) return AutoPtr<Orvane::DjVu::Chunk>();
    return encodedChunk("Djbz", [this](Orvane::Storage* s) { encodeDjbz(s); });
  }

  uint32_t getPageCount() const override { return pages_.getSize(); }

  bool isSjbzEmpty(uint32_t i) override {
    checkIndex(i);
    generateDict(false);
    return pages_[i]->getShapes().isEmpty();
  }

  void encodeSjbz(uint32_t i, Orvane::Storage* storage) override {
    checkIndex(i);
    generateDict(false);
    const JB2Page* page = pages_[i].get();
    Compressor::encodeSjbz(storage, page->getShapes(), page->getWidth(), page->getHeight(), &dictionary_->getShapes());
  }

  AutoPtr<Orvane::DjVu::Chunk> encodeSjbzChunk(uint32_t i) override {
    return encodedChunk("Sjbz", [this, i](Orvane::Storage* s) { encodeSjbz(i, s); });
  }

  bool isFGbzEmpty(uint32_t i) override {
    if (isSjbzEmpty(i)) return true;
    return !palettes_[i] || palettes_[i]->colours.isEmpty();
  }

  // Indices follow the page stream's shape order: readers colour blit i with index i. Sorting moved
  // the shapes after their indices were assigned, so each index is found again by the shape's colour,
  // which is its palette colour.
  void encodeFGbz(uint32_t i, Orvane::Storage* storage) override {
    checkIndex(i);
    generateDict(false);
    const Palette* palette = palettes_[i].get();
    if (!palette) ORV_THROW(kClass, Orvane::errInvalidParam, Orvane::String::format("JB2Encoder : page %u has no palette.", i));
    if (!params_.sortShapes) {
      Compressor::encodeFGbz(palette->colours, palette->indices, storage);
      return;
    }
    const ShapeList& shapes = pages_[i]->getShapes();
    Orvane::SimpleArray<uint32_t> indices(shapes.getSize(), shapes.getSize());
    const Orvane::DjVu::Color* begin = palette->colours.begin();
    const Orvane::DjVu::Color* end = palette->colours.end();
    for (uint32_t k = 0; k < shapes.getSize(); ++k) {
      const Orvane::DjVu::Color c = shapes[k]->getColor();
      const Orvane::DjVu::Color* at = std::lower_bound(begin, end, c);
      if (at == end || *at != c) ORV_THROW(kClass, Orvane::errInternalError, "JB2Encoder : shape colour not in its palette.");
      indices[k] = uint32_t(at - begin);
    }
    Compressor::encodeFGbz(palette->colours, indices, storage);
  }

  AutoPtr<Orvane::DjVu::Chunk> encodeFGbzChunk(uint32_t i) override {
    return encodedChunk("FGbz", [this, i](Orvane::Storage* s) { encodeFGbz(i, s); });
  }

 private:
  void checkIndex(uint32_t i) const {
    if (i >= pages_.getSize()) ORV_THROW(kClass, Orvane::errInvalidParam, "JB2Encoder : inPageIndex over page index.");
  }

  // Classifies once: into a shared dictionary, or page by page. A failure after the pages were
  // emptied is kept and thrown again by every later request.
  void generateDict(bool shared) {
    if (failure_) throw Orvane::Exception(*failure_);
    if (dictionaryGenerated_) return;
    if (pages_.isEmpty()) ORV_THROW(kClass, Orvane::errOperationFailed, "JB2Encoder : No pages.");
    // A page without shapes (a blank one) has nothing to classify, nor a group of such pages; the
    // classifier's tables are not worth setting up for them.
    auto hasShapes = [](const AutoPtr<JB2Page>& page) { return !page->getShapes().isEmpty(); };
    try {
      if (shared) {
        if (std::any_of(pages_.begin(), pages_.end(), hasShapes)) {
          generateSharedDictionary(pages_, dictionary_.get(), params_.qualityPolicy, params_.refineThreshold,
                                   params_.sortShapes);
        }
        dictionary_->compact();
      } else {
        for (uint32_t i = 0; i < pages_.getSize(); ++i) {
          if (hasShapes(pages_[i])) {
            classifyPageShapes(pages_[i].get(), params_.qualityPolicy, params_.refineThreshold, params_.sortShapes);
          }
        }
      }
    } catch (const Orvane::Exception& e) {
      failure_ = std::make_unique<Orvane::Exception>(e);
      throw;
    }
    dictionaryGenerated_ = true;
  }

  Params params_;
  bool dictionaryGenerated_ = false;
  std::unique_ptr<Orvane::Exception> failure_;
  AutoPtr<JB2Dictionary> dictionary_;
  Orvane::SimpleArray<AutoPtr<JB2Page>> pages_;
  std::vector<std::unique_ptr<Palette>> palettes_;
};

}  // namespace

}  // namespace _Orv_Internal_NS_

namespace Orvane::DjVu::JB2 {

AutoPtr<JB2Encoder> JB2Encoder::create(const Params* params) {
  return AutoPtr<JB2Encoder>(new _Orv_Internal_NS_::JB2EncoderImpl(params));
}

}  // namespace Orvane::DjVu::JB2
