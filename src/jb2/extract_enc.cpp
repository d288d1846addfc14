// Shape extraction by a scanline flood fill over a one-byte-per-pixel working mask.
#include <algorithm>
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

  // Grows the shape seeded at (x, y) and appends it to the page, placed (dx, dy) further right and
  // down.
  void grow(int32_t x, int32_t y, int32_t dx, int32_t dy, ShapeList& shapes) {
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
    shapes.add(Shape::create(std::move(bitmap), left + dx, top + dy));
  }
};

// The box holding every ink pixel of a mask, edges included.
struct InkBox {
  int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};

constexpr uint64_t kWhiteWord = ~uint64_t(0);  // eight white bytes of a packed row

// Index of the first byte of row[0, n) that is not 0xFF, n when there is none; eight bytes at a time.
int32_t firstNotWhite(const uint8_t* row, int32_t n) {
  int32_t i = 0;
  for (uint64_t v; i + 8 <= n; i += 8) {
    std::memcpy(&v, row + i, 8);
    if (v != kWhiteWord) break;
  }
  while (i < n && row[i] == 0xFF) ++i;
  return i;
}

// Index of the last byte of row[0, n) that is not 0xFF, -1 when there is none.
int32_t lastNotWhite(const uint8_t* row, int32_t n) {
  int32_t i = n;
  for (uint64_t v; i >= 8; i -= 8) {
    std::memcpy(&v, row + i - 8, 8);
    if (v != kWhiteWord) break;
  }
  while (i > 0 && row[i - 1] == 0xFF) --i;
  return i - 1;
}

// The first and last byte of a mask row that hold ink; false when the row has none. A packed row's
// bits past the width (`spare` in its last byte) count as white; any byte but 0 is white in a byte row.
bool inkBytes(const uint8_t* row, int32_t rowBytes, bool packed, uint8_t spare, int32_t* first, int32_t* last) {
  if (!packed) {
    const void* f = std::memchr(row, kInk, size_t(rowBytes));
    if (!f) return false;
    *first = int32_t(static_cast<const uint8_t*>(f) - row);
    *last = int32_t(static_cast<const uint8_t*>(memrchr(row, kInk, size_t(rowBytes))) - row);
    return true;
  }
  const int32_t body = rowBytes - 1;
  const bool tailInk = uint8_t(row[body] | spare) != 0xFF;
  const int32_t f = firstNotWhite(row, body);
  if (f == body) {
    if (!tailInk) return false;
    *first = *last = body;
    return true;
  }
  *first = f;
  *last = tailInk ? body : lastNotWhite(row, body);
  return true;
}

// Finds the box of the ink; false when the mask has none. Columns of a packed mask are found by
// whole bytes, so that x0 is a multiple of 8; the bits past the width count as white.
bool findInk(const uint8_t* bits, int32_t stride, bool packed, int32_t width, int32_t height, InkBox* box) {
  const int32_t rowBytes = packed ? (width + 7) / 8 : width;
  // The bits of a packed row's last byte that lie past the width, forced white.
  const uint8_t spare = packed && (width & 7) ? uint8_t(0xFF >> (width & 7)) : 0;
  int32_t first = rowBytes, last = -1;
  for (int32_t y = 0; y < height; ++y) {
    Orvane::throwIfCancelled();
    int32_t i, j;
    if (!inkBytes(bits + size_t(y) * size_t(stride), rowBytes, packed, spare, &i, &j)) continue;
    if (box->y1 < 0) box->y0 = y;
    box->y1 = y;
    first = std::min(first, i);
    last = std::max(last, j);
  }
  if (box->y1 < 0) return false;
  box->x0 = packed ? first * 8 : first;
  box->x1 = packed ? std::min(width - 1, last * 8 + 7) : last;
  return true;
}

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
  if (colourPixels) {
    ctx.colourBpp = colourBytesPerPixel(colourPhotometric);
    if (colourStride < int64_t(width) * ctx.colourBpp) {
      ORV_THROW(kFunction, errInvalidParam, String::format("Colour stride %d too small for width %d", colourStride, width));
    }
    ctx.colour = colourPixels;
    ctx.colourStride = size_t(colourStride);
  }
  // Shapes lie inside the box of the ink, so the working mask covers that box only: the fill never
  // leaves it, and the scan meets the same pixels in the same order.
  InkBox box;
  if (!findInk(bits, stride, packed == 1, width, height, &box)) return;
  ctx.width = box.x1 - box.x0 + 1;
  ctx.height = box.y1 - box.y0 + 1;
  if (ctx.colour) ctx.colour += size_t(box.y0) * ctx.colourStride + size_t(box.x0) * ctx.colourBpp;
  ctx.rowLength = size_t(ctx.width);
  // At most 65535 rows of 65535 bytes, which size_t holds; the array refuses 2 GiB.
  const uint64_t maskBytes = uint64_t(ctx.rowLength) * uint64_t(ctx.height);
  const uint32_t maskSize = uint32_t(maskBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : maskBytes);
  ByteArray mask(0, 0, MemoryAllocator::getLargeBlocks());
  mask.setSize(maskSize, maskSize);
  ctx.mask = mask.getBuffer();
  const uint8_t* first = bits + size_t(box.y0) * size_t(stride);
  if (packed == 1) {
    _Orv_Internal_NS_::expandBitsToBytes(first + box.x0 / 8, stride, ctx.width, ctx.height, ctx.mask, ctx.width);
  } else {
    for (int32_t y = 0; y < ctx.height; ++y) {
      std::memcpy(ctx.rowAt(y), first + size_t(y) * size_t(stride) + size_t(box.x0), ctx.rowLength);
    }
  }

  ShapeList& shapes = page->getShapes();
  for (int32_t y = ctx.height - 1; y >= 0; --y) {
    Orvane::throwIfCancelled();
    uint8_t* row = ctx.rowAt(y);
    int32_t x = 0;
    while (x < ctx.width) {
      const void* hit = std::memchr(row + x, kInk, size_t(ctx.width - x));
      if (!hit) break;
      x = int32_t(static_cast<const uint8_t*>(hit) - row);
      ctx.grow(x, y, box.x0, box.y0, shapes);
      ++x;
    }
  }
}

}  // namespace Orvane::DjVu::JB2
