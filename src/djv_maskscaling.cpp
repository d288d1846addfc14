// Mask rendering: the JB2 page's render operations, its row index, the colour conversions and the plain build.
#include "djv_maskscaling.h"

#include <algorithm>
#include <cstring>

#include "djv_maskscaling_impl.h"
#include "djv_resample_rows.h"
#include "jb2/jb2_page_impl.h"
#include "orv_error.h"
#include "orv_win32util.h"

namespace _Orv_Internal_NS_ {

namespace {

// Whether a shape is indexed: not when it starts at or below the page bottom or reaches past it (all values
// unsigned); with `trace` the reason for leaving it out goes to the trace.
bool isIndexed(const Orvane::DjVu::JB2::Shape* shape, uint32_t i, uint32_t pageHeight, bool trace) {
  // The unsigned cast makes a negative y huge: y = -3 becomes 4294967293, which is at least the
  // page height, so the shape is ignored.
  const uint32_t y = uint32_t(shape->getY());
  if (y >= pageHeight) {
    if (trace) Orvane::debugTrace("Ignored: Shape %u has invalid position (y=%u)\n", i, y);
    return false;
  }
  const uint32_t h = shape->getHeight();
  if (y + h > pageHeight) {
    if (trace) Orvane::debugTrace("Ignored: Shape %u has invalid height (h=%u)\n", i, h);
    return false;
  }
  return true;
}

// Lists an indexed shape under every page row it covers, after the entries of its row with x at most its own.
void addShapeToRenderIndex(RenderIndex& index, const Orvane::DjVu::JB2::Shape* shape) {
  // The entry is built once and copied into each covered row. Its slot follows every entry with x
  // at most its own, so entries with equal x keep their shape order.
  const uint32_t x = uint32_t(shape->getX()), y = uint32_t(shape->getY());
  const Orvane::DjVu::JB2::ShapeBitmap* bitmap = shape->getBitmap();
  const RenderEntry entry{shape, bitmap->row(0), x, x + shape->getWidth(), y, bitmap->bytesPerRow};
  for (uint32_t r = y; r < y + shape->getHeight(); ++r) {
    Orvane::SimpleArray<RenderEntry>& list = index[r];
    uint32_t at = 0;
    while (at < list.getSize() && list[at].x <= x) ++at;
    list.insert(at);
    list[at] = entry;
  }
}

}  // namespace

// The build takes three passes over the shapes: it fills byY, counts the entries of each row,
// reserves each row's list, then inserts. The early return makes the build happen once per page; a
// page height of 0 builds nothing.
void buildRenderIndex(RenderIndex& index, RenderShapes& byY, const Orvane::DjVu::JB2::ShapeList& shapes,
                      uint32_t pageHeight) {
  if (!index.isEmpty() || pageHeight == 0) return;
  try {
    byY.setSize(0, shapes.getSize());
    for (uint32_t i = 0; i < shapes.getSize(); ++i) {
      const Orvane::DjVu::JB2::Shape* shape = shapes[i].get();
      if (!isIndexed(shape, i, pageHeight, false)) continue;
      const Orvane::DjVu::JB2::ShapeBitmap* bitmap = shape->getBitmap();
      const uint32_t x = uint32_t(shape->getX());
      byY.add(RenderShape{bitmap->row(0), x, x + shape->getWidth(), uint32_t(shape->getY()), shape->getHeight(),
                          bitmap->bytesPerRow});
    }
    // A stable sort keeps the shape order among shapes with equal y.
    std::stable_sort(byY.getBuffer(), byY.getBuffer() + byY.getSize(),
                     [](const RenderShape& a, const RenderShape& b) { return a.y < b.y; });
    index.setSize(pageHeight, pageHeight);
    // Each row's list gets its block in row order, room for all its entries, so that a render walking the
    // rows down reads memory in order.
    Orvane::SimpleArray<uint32_t> counts(pageHeight, pageHeight);
    std::memset(counts.getBuffer(), 0, size_t(pageHeight) * sizeof(uint32_t));
    for (uint32_t i = 0; i < shapes.getSize(); ++i) {
      const Orvane::DjVu::JB2::Shape* shape = shapes[i].get();
      if (!isIndexed(shape, i, pageHeight, false)) continue;
      const uint32_t y = uint32_t(shape->getY());
      for (uint32_t r = y; r < y + shape->getHeight(); ++r) ++counts[r];
    }
    // insert grows a list that it fills to its capacity.
    for (uint32_t r = 0; r < pageHeight; ++r) {
      if (counts[r]) index[r].setSize(0, counts[r] + 1);
    }
    for (uint32_t i = 0; i < shapes.getSize(); ++i) {
      // Tracing runs only on this last pass, so each ignored shape is traced once per build.
      if (isIndexed(shapes[i].get(), i, pageHeight, true)) addShapeToRenderIndex(index, shapes[i].get());
    }
  } catch (...) {
    // A half-built index would be taken as built: the next render builds it whole.
    index.free();
    byY.free();
    throw;
  }
}

// This is fixed point: the Y weights sum to 128, so >> 7 with +64 rounds. Each chroma's weights
// sum to 0, so white gives 255, 128, 128. Pure blue gives Cb 128 + 128 = 256, which is clamped to
// 255.
void bgrToYCbCr(const uint8_t bgr[3], uint8_t ycc[3]) {
  const int32_t b = bgr[0], g = bgr[1], r = bgr[2];
  const auto limit = [](int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  ycc[0] = limit((15 * b + 75 * g + 38 * r + 64) >> 7);
  ycc[1] = limit(((32 * b - 21 * g - 11 * r + 32) >> 6) + 128);
  ycc[2] = limit(((32 * r - 27 * g - 5 * b + 32) >> 6) + 128);
}

void resampleMask(const MaskTile& tile, const MaskPage& page, uint32_t photometric, bool alphaOutput,
                  bool boxFilter) {
  constexpr uint32_t kPhotometricYCbCr = 3;  // codes 0 RGB, 1 BGR, 2 grey, 3 YCbCr
  if (photometric > kPhotometricYCbCr) {
    ORV_THROW(maskscaling::kFunction, Orvane::errOperationFailed, "Unsupported Photometric!");
  }
  // An empty tile returns after the photometric check and before the bounds check.
  if (tile.width == 0 || tile.height == 0) return;
  // The tile must lie inside the target; the sums are 64-bit so they cannot wrap.
  if (uint64_t(tile.x) + tile.width > tile.targetWidth || uint64_t(tile.y) + tile.height > tile.targetHeight) {
    ORV_THROW(maskscaling::kFunction, Orvane::errInvalidParam,
              Orvane::String::format("Render tile %u,%u %ux%u is not inside the target %ux%u", tile.x, tile.y,
                                     tile.width, tile.height, tile.targetWidth, tile.targetHeight));
  }
#if defined(__SSE2__)
  // The SSE2 build is used only when it is compiled in and the processor reports SSE2.
  if (Orvane_Win32::hasSSE2()) return resampleMaskSSE2(tile, page, photometric, alphaOutput, boxFilter);
#endif
  resampleMaskPlain(tile, page, photometric, alphaOutput, boxFilter);
}

void resampleMaskPlain(const MaskTile& tile, const MaskPage& page, uint32_t photometric, bool alphaOutput,
                       bool boxFilter) {
  maskscaling::resampleMaskT<maskscaling::PlainMaskOps>(tile, page, photometric, alphaOutput, boxFilter);
}

void writeGreyOverRow(uint8_t* out, const float* sums, uint32_t n, float area) {
  for (uint32_t k = 0; k < n; ++k, sums += 2) {
    const float c = sums[1];
    if (c == 0.0f) continue;
    const int32_t q = out[k];
    // A pixel with full coverage C = area and ink sum S = 0 turns q = 200 into 200 + (0 − 800) / 4
    // = 0. A pixel with C = 0 is left unchanged.
    out[k] = uint8_t(q + int32_t((sums[0] - c * float(q)) / area));
  }
}

template <int TS>
void addBitRow(const BitRowTargets& to, const uint8_t* bits, const BitGroup* groups, uint32_t count, const float* table,
               const uint8_t* ink, uint32_t*) {
  constexpr int kChannels = TS - 1;
  float v[kChannels];
  bool inked = false;  // black ink adds +0 to every channel sum
  for (int ch = 0; ch < kChannels; ++ch) v[ch] = float(ink[ch]), inked |= ink[ch] != 0;
  for (uint32_t g = 0; g < count; ++g) {
    const BitGroup& gr = groups[g];
    // The 64 bits loaded at first's byte are shifted so that bit 63 is pixel first. The group mask
    // then skips a group with no ink in one test.
    const uint64_t window = maskscaling::loadBits(bits + (gr.first >> 3)) << (gr.first & 7);
    if ((window & gr.mask) == 0) continue;
    const float* w = table + size_t(gr.weights) * 4;
    // keep holds the top `positions` bits; for example, 3 positions give 0xE0000000.
    const uint32_t keep = ~uint32_t(0) << (32 - gr.positions);
    for (int j = 0; j < 4; ++j) {
      // Lane j's pixels start offset[j] bits in, taking the top 32 bits of the shifted window.
      uint32_t bitsOf = uint32_t((window << gr.offset[j]) >> 32) & keep;
      if (!bitsOf) continue;
      float cover = 0.0f, sum[kChannels] = {};
      while (bitsOf) {
        // The highest set bit is pixel i of the column, taken in order from 0 to match the
        // header's summation order, then cleared.
        const uint32_t i = uint32_t(__builtin_clz(bitsOf));
        bitsOf &= ~(0x80000000u >> i);
        const float wi = w[4 * i + uint32_t(j)];
        cover += wi;
        if (inked) {
          for (int ch = 0; ch < kChannels; ++ch) sum[ch] += wi * v[ch];
        }
      }
      for (uint32_t a = 0; a < to.count; ++a) {
        // Group g, lane j is column 4g + j, each column TS floats wide with the coverage in the
        // last slot.
        float* o = to.rows[a] + (size_t(g) * 4 + size_t(j)) * TS;
        const float k = to.weights[a];
        if (inked) {
          for (int ch = 0; ch < kChannels; ++ch) o[ch] += sum[ch] * k;
        }
        o[kChannels] += cover * k;
      }
    }
  }
}

// TS 2 holds one grey channel plus coverage; TS 4 holds three channels plus coverage.
template void addBitRow<2>(const BitRowTargets&, const uint8_t*, const BitGroup*, uint32_t, const float*, const uint8_t*,
                           uint32_t*);
template void addBitRow<4>(const BitRowTargets&, const uint8_t*, const BitGroup*, uint32_t, const float*, const uint8_t*,
                           uint32_t*);

void JB2PageImpl::renderMask(uint8_t* dst, int32_t dstStride, uint32_t photometric,
                             const Orvane::DjVu::JB2::Rect* rect, uint32_t targetWidth, uint32_t targetHeight,
                             bool alphaOutput, bool boxFilter) {
  // A mask render is a colour render without a foreground image.
  renderColor(dst, dstStride, photometric, rect, targetWidth, targetHeight, nullptr, 0, 0, 0, alphaOutput,
              boxFilter);
}

void JB2PageImpl::renderColor(uint8_t* dst, int32_t dstStride, uint32_t photometric,
                              const Orvane::DjVu::JB2::Rect* rect, uint32_t targetWidth, uint32_t targetHeight,
                              const uint8_t* fgPixels, int32_t fgStride, uint32_t fgWidth, uint32_t fgHeight,
                              bool alphaOutput, bool boxFilter) {
  // The index is built before the rect check, so even a rejected call leaves the page indexed.
  // Later calls skip the build.
  buildRenderIndex(renderIndex_, renderShapes_, shapes_, uint32_t(height_));
  if (!rect) ORV_THROW("Orvane::DjVu::JB2::JB2Page::renderColor", Orvane::errInvalidParam, "No render tile");
  MaskTile tile;
  tile.dst = dst;
  tile.dstStride = dstStride;
  tile.x = uint32_t(rect->x);
  tile.y = uint32_t(rect->y);
  tile.width = uint32_t(rect->width);
  tile.height = uint32_t(rect->height);
  // A zero target size falls back to the page size.
  tile.targetWidth = targetWidth ? targetWidth : uint32_t(width_);
  tile.targetHeight = targetHeight ? targetHeight : uint32_t(height_);
  MaskPage page;
  page.index = &renderIndex_;
  page.byY = &renderShapes_;
  page.shapes = &shapes_;
  page.width = uint32_t(width_);
  page.height = uint32_t(height_);
  // A null foreground leaves page.fg at its defaults.
  if (fgPixels) page.fg = {fgPixels, fgStride, fgWidth, fgHeight};
  resampleMask(tile, page, photometric, alphaOutput, boxFilter);
}

}  // namespace _Orv_Internal_NS_
