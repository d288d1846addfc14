// Bitonal masks as JB2 and JBIG2 coders see them: shapes with bitmaps, pages of shapes and shared dictionaries.
#pragma once

#include <cstdint>

#include "orv_autoptr.h"
#include "orv_memory.h"

namespace Orvane {
class Storage;
class Stream;
}  // namespace Orvane

namespace Orvane::DjVu {

class Chunk;

// One colour 0x00RRGGBB; in memory the bytes blue, green, red, 0.
using Color = uint32_t;

namespace JB2 {

// A rectangle in page pixels; y counts rows from the top row of the page.
struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Sides of a bitmap: 65535 is the largest page side, so no shape is larger.
constexpr uint32_t kMaxBitmapSide = 65535;

// The bitmap of one shape: row 0 is all zero, rows 1..height hold the shape top to bottom, most
// significant bit first, a set bit is ink; bits beyond width are zero and every row is at least four
// bits (and at least 64 bits) wider than the shape, so coders may read past both edges.
struct ShapeBitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytesPerRow = 8;
  ByteArray bytes;

  // A zeroed bitmap of width x height; sides above kMaxBitmapSide throw errInvalidParam.
  static ShapeBitmap make(uint32_t width, uint32_t height);
  // Bytes per row for a width: (width + 11) / 8, at least 8.
  static uint32_t rowBytesFor(uint32_t width) { return (width + 11) / 8 < 8 ? 8 : (width + 11) / 8; }

  // Shape row r (0 = top); row -1 is the zero row.
  uint8_t* row(int32_t r) { return bytes.getBuffer() + size_t(r + 1) * bytesPerRow; }
  const uint8_t* row(int32_t r) const { return bytes.getBuffer() + size_t(r + 1) * bytesPerRow; }
  bool get(uint32_t c, int32_t r) const { return (row(r)[c >> 3] >> (7 - (c & 7))) & 1; }
  void set(uint32_t c, int32_t r) { row(r)[c >> 3] |= uint8_t(0x80u >> (c & 7)); }
  // The smallest rectangle holding every set bit (x = width, y = height, 0 x 0 when empty).
  Rect getTightBox() const;
  // Number of set bits.
  uint64_t countBits() const;
};

// One mark of a mask: its own bitmap, or a reference to another shape that it copies exactly (kind 1)
// or resembles (kind 2). Reference counted without atomics; used by one thread.
class Shape : public ReferableNoTS {
 public:
  enum Kind : int32_t { kNewMark = 0, kMatchedCopy = 1, kRefinement = 2, kNonMark = 3 };

  ~Shape() override = default;
  virtual int32_t getType() const = 0;
  // Size of the own bitmap, else of the reference's.
  virtual uint32_t getWidth() const = 0;
  virtual uint32_t getHeight() const = 0;
  virtual int32_t getX() const = 0;
  virtual int32_t getY() const = 0;
  virtual void setPosition(int32_t x, int32_t y) = 0;
  virtual Rect getRect() const = 0;
  // The own bitmap, else the reference's.
  virtual const ShapeBitmap* getBitmap() const = 0;
  // Replaces the own bitmap by a copy; a shape without one throws errOperationFailed.
  virtual void replaceBitmap(const ShapeBitmap& bitmap) = 0;
  // Makes this shape a refinement of target (non-null, not a matched copy); needs an own bitmap.
  virtual void setRefinement(Shape* target) = 0;
  // Makes this shape a matched copy of target and frees the own bitmap; same preconditions.
  virtual void setMatch(Shape* target) = 0;
  virtual Color getColor() const = 0;
  virtual void setColor(Color colour) = 0;
  // The referenced shape or null; the count is not changed.
  virtual Shape* getReference() const = 0;

  // New mark (kind 0) holding a copy of bitmap at (x, y), colour 0.
  static AutoPtr<Shape> create(const ShapeBitmap& bitmap, int32_t x, int32_t y);
  // The same taking the bitmap over.
  static AutoPtr<Shape> create(ShapeBitmap&& bitmap, int32_t x, int32_t y);
  // Matched copy (kind 1) of reference at (x, y), colour 0.
  static AutoPtr<Shape> create(Shape* reference, int32_t x, int32_t y);
};

using ShapeList = SimpleArray<AutoPtr<Shape>>;

// An owned list of shapes.
class JB2ShapeStore : public Referable {
 public:
  ~JB2ShapeStore() override = default;
  virtual const ShapeList& getShapes() const = 0;
  // Drops caches that depend on the shapes (invalidate), then gives the list for change.
  virtual ShapeList& getShapes() = 0;
  // Capacity becomes the count; an empty list gives its storage back.
  virtual void compact() = 0;
  virtual void invalidate() = 0;
};

// Shapes that several pages share.
class JB2Dictionary : public JB2ShapeStore {
 public:
  static AutoPtr<JB2Dictionary> create();
};

// One page mask: its size and its shapes in page order.
class JB2Page : public JB2ShapeStore {
 public:
  // Reads the FGbz payload of a chunk into the shapes' colours as addFGbz does. A null chunk or a chunk
  // without payload throws errInvalidParam.
  virtual void loadFGbz(Chunk* chunk) = 0;
  // Reads an FGbz payload into the shapes' colours; a second call throws errOperationFailed
  // "FGbz already loaded!". A failing payload changes no colour.
  virtual void addFGbz(Stream* payload) = 0;
  virtual int32_t getWidth() const = 0;
  virtual int32_t getHeight() const = 0;
  virtual bool hasFGbz() const = 0;
  // Draws the page imagined scaled to targetWidth × targetHeight (0: the page's own side) into dst, for the
  // tile *rect of that scaled page: dst is the pixel of target column rect->x in target row rect->y, rows are
  // dstStride bytes apart (negative allowed), and only the tile's pixels are touched. photometric 0 RGB,
  // 1 BGR, 2 grey, 3 YCbCr. Each shape is inked with its own colour. Over output (alphaOutput false)
  // composites the ink over the buffer's bytes; alpha output writes colour premultiplied by coverage plus
  // an alpha byte. A target smaller than the page in both directions is box-filtered when boxFilter is set,
  // else tent-filtered; others are copied or sampled bilinearly. Builds the page's row index at the first
  // call. Throws errOperationFailed "Unsupported Photometric!" for a code above 3 and errInvalidParam for
  // a null rect or a tile not inside the target, before any pixel is written; an empty tile writes nothing.
  virtual void renderMask(uint8_t* dst, int32_t dstStride, uint32_t photometric, const Rect* rect,
                          uint32_t targetWidth, uint32_t targetHeight, bool alphaOutput, bool boxFilter) = 0;
  // renderMask with the ink of each page pixel taken from a foreground image of fgWidth × fgHeight samples
  // in the output's own byte order (1 byte for grey, 3 otherwise, copied as stored), fgStride bytes a row,
  // sampled at (column × fgWidth / page width, row × fgHeight / page height). A null fgPixels is renderMask.
  virtual void renderColor(uint8_t* dst, int32_t dstStride, uint32_t photometric, const Rect* rect,
                           uint32_t targetWidth, uint32_t targetHeight, const uint8_t* fgPixels, int32_t fgStride,
                           uint32_t fgWidth, uint32_t fgHeight, bool alphaOutput, bool boxFilter) = 0;
  // Writes the page as a JB2 record stream (an Sjbz payload).
  virtual void encodeSjbz(Storage* storage) const = 0;
  // A new leaf "Sjbz" holding encodeSjbz's payload.
  virtual AutoPtr<Chunk> encodeSjbzChunk() const = 0;
  // Writes the palette of the shapes' own colours as an FGbz payload.
  virtual void encodeFGbz(Storage* storage) const = 0;
  // A new leaf "FGbz" holding encodeFGbz's payload.
  virtual AutoPtr<Chunk> encodeFGbzChunk() const = 0;
  virtual const JB2Dictionary* getDictionary() const = 0;
  virtual JB2Dictionary* getDictionary() = 0;

  static AutoPtr<JB2Page> create(int32_t width, int32_t height);
};

}  // namespace JB2
}  // namespace Orvane::DjVu
