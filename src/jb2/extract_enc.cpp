// Shape extraction by a scanline flood fill over a one-byte-per-pixel working mask.
#include <cstring>

#include "jb2/jb2_extract.h"
#include "djv_imageutils.h"
#include "jb2/jb2_bitmask.h"
#include "orv_cancel.h"
#include "orv_error.h"
#include "orv_string.h"

namespace Orvane::DjVu::JB2 {

namespace {

// Working mask states.
constexpr uint8_t kInk = 0;
constexpr uint8_t kTaken = 0x80;
constexpr uint8_t kDone = 0xFF;
// Growth unit and first reservation of the span stack and the run list.
constexpr uint32_t kStackUnit = 128;

struct ExtractionContext {
  int32_t width = 0;
  int32_t height = 0;
  size_t rowLength = 0;
  uint8_t* mask = nullptr;
  const uint8_t* colour = nullptr;
  size_t colourStride = 0;
  uint32_t colourBpp = 0;
  SimpleArray<Branch> stack{0, kStackUnit, nullptr, kStackUnit};
  SimpleArray<Branch> runs{0, kStackUnit, nullptr, kStackUnit};
  const uint8_t* seed = nullptr;

  uint8_t* rowAt(int32_t y) const { return mask + size_t(y) * rowLength; }
  bool sameColour(int32_t x, int32_t y) const {
    if (!colour) return true;
    const uint8_t* p = colour + size_t(y) * colourStride + size_t(x) * colourBpp;
    for (uint32_t i = 0; i < colourBpp; ++i) {
      if (p[i] != seed[i]) return false;
    }
    return true;
  }
  bool free(const uint8_t* row, int32_t x, int32_t y) const { return row[x] == kInk && sameColour(x, y); }

  // Marks the run through (x, y) and pushes it; returns its last column.
  int32_t pushRun(int32_t x, int32_t y) {
    uint8_t* row = rowAt(y);
    int32_t x0 = x;
    int32_t x1 = x;
    while (x0 > 0 && free(row, x0 - 1, y)) --x0;
    while (x1 < width - 1 && free(row, x1 + 1, y)) ++x1;
    std::memset(row + x0, kTaken, size_t(x1 - x0 + 1));
    stack.add(Branch{x0, x1, y, row + x0});
    return x1;
  }

  void explore(int32_t y, const Branch& b) {
    const uint8_t* row = rowAt(y);
    const int32_t from = b.x0 > 0 ? b.x0 - 1 : 0;
    const int32_t to = b.x1 < width - 1 ? b.x1 + 1 : width - 1;
    for (int32_t c = from; c <= to; ++c) {
      if (free(row, c, y)) c = pushRun(c, y) + 1;
    }
  }

  // Grows the shape seeded at (x, y) and appends it to the page.
  void grow(int32_t x, int32_t y, ShapeList& shapes) {
    seed = colour ? colour + size_t(y) * colourStride + size_t(x) * colourBpp : nullptr;
    runs.resize(0);
    stack.resize(0);
    int32_t left = x, right = x, top = y, bottom = y;
    pushRun(x, y);
    while (!stack.isEmpty()) {
      const Branch b = stack[stack.getSize() - 1];
      stack.resize(stack.getSize() - 1);
      if (b.x0 < left) left = b.x0;
      if (b.x1 > right) right = b.x1;
      if (b.y < top) top = b.y;
      if (b.y > bottom) bottom = b.y;
      runs.add(b);
      if (b.y > 0) explore(b.y - 1, b);
      if (b.y < height - 1) explore(b.y + 1, b);
    }
    ShapeBitmap bitmap = ShapeBitmap::make(uint32_t(right - left + 1), uint32_t(bottom - top + 1));
    for (const Branch& b : runs) {
      setBitRun(bitmap.row(b.y - top), uint32_t(b.x0 - left), uint32_t(b.x1 - left));
      std::memset(b.first, kDone, size_t(b.x1 - b.x0 + 1));
    }
    shapes.add(Shape::create(std::move(bitmap), left, top));
  }
};

}  // namespace

uint32_t colourBytesPerPixel(int32_t photometric) {
  switch (photometric) {
    case 0:
    case 1:
    case 3:
      return 3;
    case 2:
      return 1;
    default:
      ORV_THROW("Orvane::DjVu::JB2::colourBytesPerPixel", errInvalidParam, "JB2 : Unknown Photometric.");
  }
}

void extractShapes(int32_t width, int32_t height, int32_t packed, int32_t stride, const uint8_t* bits,
                   const uint8_t* colourPixels, int32_t colourStride, int32_t colourPhotometric, JB2Page* page) {
  constexpr const char* kFunction = "Orvane::DjVu::JB2::extractShapes";
  if (!page) ORV_THROW(kFunction, errInvalidParam, "No page");
  if (width < 0 || height < 0 || uint32_t(width) > kMaxBitmapSide || uint32_t(height) > kMaxBitmapSide) {
    ORV_THROW(kFunction, errInvalidParam, String::format("Mask size %dx%d outside 0..%u", width, height, kMaxBitmapSide));
  }
  if (width == 0 || height == 0) return;
  const int64_t minStride = packed == 1 ? (int64_t(width) + 7) / 8 : width;
  if (!bits || stride < minStride) {
    ORV_THROW(kFunction, errInvalidParam, String::format("Mask stride %d below %lld", stride, (long long)minStride));
  }
  ExtractionContext ctx;
  ctx.width = width;
  ctx.height = height;
  if (colourPixels) {
    ctx.colourBpp = colourBytesPerPixel(colourPhotometric);
    if (colourStride < int64_t(width) * ctx.colourBpp) {
      ORV_THROW(kFunction, errInvalidParam, String::format("Colour stride %d too small for width %d", colourStride, width));
    }
    ctx.colour = colourPixels;
    ctx.colourStride = size_t(colourStride);
  }
  ctx.rowLength = packed == 1 ? size_t(width) : size_t(stride);
  // At most 65535 rows of 65535 bytes (or of a stride of up to 2^31) fit size_t; the array refuses 2 GiB.
  const uint64_t maskBytes = uint64_t(ctx.rowLength) * uint64_t(height);
  ByteArray mask;
  const uint32_t maskSize = uint32_t(maskBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : maskBytes);
  mask.setSize(maskSize, maskSize);
  ctx.mask = mask.getBuffer();
  if (packed == 1) {
    _Orv_Internal_NS_::expandBitsToBytes(bits, stride, width, height, ctx.mask, width);
  } else {
    std::memcpy(ctx.mask, bits, size_t(maskBytes));
  }

  ShapeList& shapes = page->getShapes();
  for (int32_t y = height - 1; y >= 0; --y) {
    Orvane::throwIfCancelled();
    uint8_t* row = ctx.rowAt(y);
    int32_t x = 0;
    while (x < width) {
      const void* hit = std::memchr(row + x, kInk, size_t(width - x));
      if (!hit) break;
      x = int32_t(static_cast<const uint8_t*>(hit) - row);
      ctx.grow(x, y, shapes);
      ++x;
    }
  }
}

}  // namespace Orvane::DjVu::JB2
