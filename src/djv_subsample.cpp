#include "djv_subsample.h"

#include <cassert>
#include <cstring>

#include "djv_imageutils.h"
#include "orv_cancel.h"

namespace _Orv_Internal_NS_ {

int32_t subsampleCellSize(int32_t subsample, int32_t width, int32_t height, int32_t subWidth, int32_t subHeight) {
  for (int32_t r = 1; r <= subsample; ++r) {
    if ((int64_t(width) + r - 1) / r == subWidth && (int64_t(height) + r - 1) / r == subHeight) return r;
  }
  return 0;
}

}  // namespace _Orv_Internal_NS_

namespace Orvane::DjVu::ImageUtils {

namespace {

constexpr uint16_t kMeasuredWeight = 4096;  // weight of a cell whose own average is trusted

void checkSubsample(int32_t subsample, const char* func) {
  if (subsample <= 0) ORV_THROW(func, errInvalidParam, "inSubsample must be positive integer.");
  if (subsample > kMaxSubsample) ORV_THROW(func, errInvalidParam, "This function doesn't support over 12 inSubsample.");
}

// The working state of one layer: cells indexed from the bottom-left corner, row rb from the bottom.
struct Layer {
  uint8_t* dst;
  int32_t dstStride;
  int32_t w, h, bpp;
  Orvane::SimpleArray<uint16_t> weight;  // per cell, row rb from the bottom
  Orvane::ByteArray written;             // per cell: some average or scale gave it a value
  Orvane::ByteArray copy;                // representative values of the coarser scales, bpp bytes per cell

  uint8_t* pixel(int32_t k, int32_t rb) { return dst + ptrdiff_t(h - 1 - rb) * dstStride + ptrdiff_t(k) * bpp; }
  uint8_t* copyPixel(int32_t k, int32_t rb) { return copy.getBuffer() + (ptrdiff_t(rb) * w + k) * bpp; }
  size_t cell(int32_t k, int32_t rb) const { return size_t(rb) * size_t(w) + size_t(k); }
};

// Averages every cell over the page pixels that belong to the layer; counts the measured cells and adds up
// their values per channel.
template <int Bpp, bool Packed>
void averageCells(Layer& L, const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, int32_t r,
                  const uint8_t* mask, int32_t maskStride, bool invert, uint32_t minCount, uint64_t* measuredSum,
                  uint64_t& measured) {
  // Per layer column: one 16-bit sum per channel and a count; r ≤ 12 keeps 144 × 255 within 16 bits.
  assert(r <= kMaxSubsample);
  Orvane::SimpleArray<uint16_t> sums(uint32_t(L.w) * (Bpp + 1), uint32_t(L.w) * (Bpp + 1));
  uint16_t* S = sums.getBuffer();
  const uint8_t want = invert ? 1 : 0;
  for (int32_t rb = 0; rb < L.h; ++rb) {
    Orvane::throwIfCancelled();
    std::memset(S, 0, sizeof(uint16_t) * size_t(L.w) * (Bpp + 1));
    // Page rows of this band, counted from the bottom: rb·r .. min((rb + 1)·r, height) − 1.
    const int32_t yb0 = rb * r;
    const int32_t yb1 = yb0 + r < height ? yb0 + r : height;
    for (int32_t yb = yb0; yb < yb1; ++yb) {
      const int32_t y = height - 1 - yb;
      const uint8_t* p = src + ptrdiff_t(y) * srcStride;
      const uint8_t* m = mask + ptrdiff_t(y) * maskStride;
      for (int32_t k = 0, x = 0; k < L.w; ++k) {
        const int32_t xEnd = x + r < width ? x + r : width;
        uint16_t* s = S + size_t(k) * (Bpp + 1);
        for (; x < xEnd; ++x) {
          uint8_t bit;
          if constexpr (Packed) {
            bit = uint8_t((m[x >> 3] >> (7 - (x & 7))) & 1);
          } else {
            bit = m[x] != 0;
          }
          // Branch-free: photo areas give masks no branch predictor follows.
          const uint16_t keep = uint16_t(0) - uint16_t(bit == want);
          const uint8_t* q = p + ptrdiff_t(x) * Bpp;
          for (int c = 0; c < Bpp; ++c) s[c] = uint16_t(s[c] + (q[c] & keep));
          s[Bpp] = uint16_t(s[Bpp] + (keep & 1));
        }
      }
    }
    for (int32_t k = 0; k < L.w; ++k) {
      const uint16_t* s = S + size_t(k) * (Bpp + 1);
      const uint32_t count = s[Bpp];
      if (count == 0) continue;
      uint8_t* out = L.pixel(k, rb);
      for (int c = 0; c < Bpp; ++c) out[c] = uint8_t(s[c] / count);
      L.written[uint32_t(L.cell(k, rb))] = 1;
      if (count > minCount) {
        L.weight[uint32_t(L.cell(k, rb))] = kMeasuredWeight;
        for (int c = 0; c < Bpp; ++c) measuredSum[c] += out[c];
        ++measured;
      }
    }
  }
}

// Fills holes coarse to fine: at scale t the blocks of t × t cells take the weighted mean of the previous
// scale's representatives (offsets that are multiples of u = t / 2).
void fillHoles(Layer& L) {
  const int32_t bpp = L.bpp;
  for (int32_t rb = 0; rb < L.h; ++rb) {
    Orvane::throwIfCancelled();
    for (int32_t k = 0; k < L.w; ++k) std::memcpy(L.copyPixel(k, rb), L.pixel(k, rb), size_t(bpp));
  }
  uint16_t* weight = L.weight.getBuffer();
  for (int64_t t = 2; t < L.w && t < L.h; t *= 2) {
    const int32_t u = int32_t(t / 2);
    bool needMore = false;
    for (int32_t b0 = 0; b0 < L.h; b0 += int32_t(t)) {
      Orvane::throwIfCancelled();
      const int32_t b1 = int32_t(b0 + t < L.h ? b0 + t : L.h);
      for (int32_t k0 = 0; k0 < L.w; k0 += int32_t(t)) {
        const int32_t k1 = int32_t(k0 + t < L.w ? k0 + t : L.w);
        uint32_t sum[3] = {0, 0, 0};  // at most 4 × 4096 × 255
        uint32_t W = 0;
        bool anyHole = false;
        for (int32_t rb = b0; rb < b1; rb += u) {
          for (int32_t k = k0; k < k1; k += u) {
            const uint32_t wt = weight[L.cell(k, rb)];
            if (wt == 0) {
              anyHole = true;
              continue;
            }
            const uint8_t* v = L.copyPixel(k, rb);
            for (int32_t c = 0; c < bpp; ++c) sum[c] += wt * v[c];
            W += wt;
          }
        }
        if (W == 0) {
          needMore = true;
          continue;
        }
        uint8_t mean[3];
        for (int32_t c = 0; c < bpp; ++c) mean[c] = uint8_t(sum[c] / W);
        if (anyHole) {
          for (int32_t rb = b0; rb < b1; ++rb) {
            for (int32_t k = k0; k < k1; ++k) {
              const size_t i = L.cell(k, rb);
              if (weight[i]) continue;
              std::memcpy(L.pixel(k, rb), mean, size_t(bpp));
              weight[i] = 1;
              L.written[uint32_t(i)] = 1;
            }
          }
        }
        weight[L.cell(k0, b0)] = uint16_t(W >> 2);
        std::memcpy(L.copyPixel(k0, b0), mean, size_t(bpp));
      }
    }
    if (!needMore) break;
  }
}

}  // namespace

void estimateSubsampledSize(int32_t subsample, int32_t width, int32_t height, int32_t* subWidth,
                            int32_t* subHeight) {
  constexpr const char* kFunc = "Orvane::DjVu::ImageUtils::estimateSubsampledSize";
  if (!subWidth || !subHeight) ORV_THROW_CODE(kFunc, errInvalidParam);
  checkSubsample(subsample, kFunc);
  *subWidth = int32_t((int64_t(width) + subsample - 1) / subsample);
  *subHeight = int32_t((int64_t(height) + subsample - 1) / subsample);
}

void subsampleWithMask(const uint8_t* src, int32_t srcStride, int32_t photometric, int32_t width, int32_t height,
                       int32_t subsample, const uint8_t* mask, int32_t maskStride, int32_t isPacked, uint8_t* dst,
                       int32_t dstStride, int32_t subWidth, int32_t subHeight, int32_t invert, uint32_t minCount) {
  constexpr const char* kFunc = "Orvane::DjVu::ImageUtils::subsampleWithMask";
  checkSubsample(subsample, kFunc);
  if (width < 0 || height < 0 || (int64_t(width) + subsample - 1) / subsample != subWidth ||
      (int64_t(height) + subsample - 1) / subsample != subHeight) {
    ORV_THROW(kFunc, errInvalidParam, "There is a mismatch between srcWidth and subWidth");
  }
  if (uint32_t(photometric) >= kColorPhotometricCount) ORV_THROW(kFunc, errInvalidParam, "Unknown photometric!");
  if (subWidth == 0 || subHeight == 0) return;
  const int32_t r = _Orv_Internal_NS_::subsampleCellSize(subsample, width, height, subWidth, subHeight);
  assert(r > 0);  // r = subsample always fits
  const int32_t bpp = colorBpp(photometric);
  // The working copy holds bpp bytes per cell; it must stay below the 2 GB block limit.
  const uint64_t layerBytes = uint64_t(subWidth) * uint64_t(subHeight) * uint64_t(bpp) * sizeof(uint16_t);
  if (layerBytes >= _Orv_Internal_NS_array::kMaxBlockBytes) {
    ORV_THROW(kFunc, errOperationFailed,
              String::format("subsampleWithMask: a layer of %dx%d is too large", subWidth, subHeight));
  }

  Layer L;
  L.dst = dst;
  L.dstStride = dstStride;
  L.w = subWidth;
  L.h = subHeight;
  L.bpp = bpp;
  const uint32_t cells = uint32_t(uint64_t(subWidth) * uint64_t(subHeight));
  L.weight.setSize(cells, cells);
  std::memset(L.weight.getBuffer(), 0, sizeof(uint16_t) * cells);
  L.written.setSize(cells, cells);
  std::memset(L.written.getBuffer(), 0, cells);
  L.copy.setSize(cells * uint32_t(bpp), cells * uint32_t(bpp));

  uint64_t measuredSum[3] = {0, 0, 0};
  uint64_t measured = 0;
  const bool inv = invert != 0;
  const bool packed = isPacked == 1;
  if (bpp == 1) {
    if (packed) {
      averageCells<1, true>(L, src, srcStride, width, height, r, mask, maskStride, inv, minCount, measuredSum, measured);
    } else {
      averageCells<1, false>(L, src, srcStride, width, height, r, mask, maskStride, inv, minCount, measuredSum, measured);
    }
  } else {
    if (packed) {
      averageCells<3, true>(L, src, srcStride, width, height, r, mask, maskStride, inv, minCount, measuredSum, measured);
    } else {
      averageCells<3, false>(L, src, srcStride, width, height, r, mask, maskStride, inv, minCount, measuredSum, measured);
    }
  }
  fillHoles(L);

  // Cells that no average and no scale reached: the mean of the measured cells, so the output never depends on
  // what dst held before.
  uint8_t fallback[3] = {255, 255, 255};
  if (measured) {
    for (int32_t c = 0; c < bpp; ++c) fallback[c] = uint8_t(measuredSum[c] / measured);
  }
  for (int32_t rb = 0; rb < subHeight; ++rb) {
    for (int32_t k = 0; k < subWidth; ++k) {
      if (!L.written[uint32_t(L.cell(k, rb))]) std::memcpy(L.pixel(k, rb), fallback, size_t(bpp));
    }
  }
}

}  // namespace Orvane::DjVu::ImageUtils
