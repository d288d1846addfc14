#include "djv_subsample.h"

#include <algorithm>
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

// Openness: the share of an area's white pixels that survive the erosion of the mask (no mark pixel beside
// them). Text on paper keeps most of its white clear (at 72 to 300 dpi nine in ten windows of kMixWindow pixels
// are above 0.55, 98 in 100 above 0.40), a halftone, a dither or a checkerboard very little (nine in ten below
// 0.40). A cell's fine-mix weight runs from 0 (marks on paper) at 0.55 to kMixFull (a fine mix) at 0.40.
constexpr int64_t kOpenMixed20 = 8;   // 0.40, in twentieths
constexpr int64_t kOpenClear20 = 11;  // 0.55
constexpr uint32_t kMixFull = 255;    // the fine-mix weight of a fine mix
// Openness is measured over about this many page pixels around a cell: a letter and the paper around it at
// 72 dpi, a few dots of a halftone at 300; and at least over the cells beside it (a cell of 12 pixels alone can
// be a dense stretch of a line of 100-dpi text, below 0.40).
constexpr int32_t kMixWindow = 12;
// From 200 dpi, where strokes of text are at least 2 pixels wide, marks that are mostly edge are the dots of a
// fine mix too, however open (the light end of a halftone): the edge of an area's marks, its white pixels beside
// them (white that the erosion removes), is from 1.6 (weight 0) to 2.0 times (kMixFull) its mask pixels or
// more (a single pixel has 4, a 2 × 2 dot or a 1-pixel line 2; text at 300 dpi is below 1.1 in nine windows of
// ten, below 1.8 in 98 of 100).
constexpr int32_t kFineDotsDpi = 200;
constexpr int64_t kEdgeMarks20 = 32;  // 1.6, in twentieths
constexpr int64_t kEdgeDots20 = 40;   // 2.0
// Over a window of kWideMixWindow pixels or more (a foreground cell of 8 pixels or more and the cells beside it)
// the edges of text average out: at 200 and 300 dpi no window of typeset text reaches 1.4, and 999 in 1,000 stay
// below 1.25, while the light end of a blurred halftone screen is 1.5 to 2. The weight there runs from 1.3 (0)
// to 1.5 (kMixFull), so that the foreground of such a screen is its dots' mean, not their cores' colour.
constexpr int32_t kWideMixWindow = 24;
constexpr int64_t kWideEdgeMarks20 = 26;  // 1.3
constexpr int64_t kWideEdgeDots20 = 30;   // 1.5
// In a fine mix the background is the mean of the white pixels over about this many page pixels around a cell:
// a cell's own white pixels follow the phase of the dots (a 3-pixel cell beside a 6-pixel dot holds one white
// pixel or nine), a pattern the layer's coder smooths away unevenly.
constexpr int32_t kToneWindow = 9;
// A foreground cell's ink: its mask pixels at least 2/3 as far towards the ink as the farthest; the nearer ones
// are the antialiased edge between ink and paper. (3/4 follows the noise of a scanned page into the layer, 1/2
// leaves 72-dpi text grey.)
constexpr int32_t kInkContrastNum = 2;
constexpr int32_t kInkContrastDen = 3;
// A mark on paper has few mask pixels at or beyond its paper (none in 99 of 100 cells of a typeset page at 72 to
// 300 dpi hold more than an eighth); a texture that the mask cuts into blobs (a dither, paper held in the mask
// beside a picture) has many. From an eighth to a quarter of such pixels, the cell's fit for its ink falls from
// kMixFull to 0.
constexpr int64_t kPaperShareLow8 = 1;   // in eighths
constexpr int64_t kPaperShareHigh8 = 2;
// The ink of a mark is a good share of its mask pixels (a fifth or more in 99 of 100 cells of a typeset page at
// 72 dpi, more at higher resolutions); a block of a smooth area that the mask holds beside a line has few pixels
// near the line's ink. From a fifth down to an eighth of them, the cell's fit falls from kMixFull to 0, so that
// the block keeps its own colour.
constexpr int64_t kInkShareFull40 = 8;  // in fortieths
constexpr int64_t kInkShareNone40 = 5;

void checkSubsample(int32_t subsample, const char* func) {
  if (subsample <= 0) ORV_THROW(func, errInvalidParam, "inSubsample must be positive integer.");
  if (subsample > kMaxSubsample) ORV_THROW(func, errInvalidParam, "This function doesn't support over 12 inSubsample.");
}

// A cell's pixels by class: in the mask (ink), outside it (white), and outside the eroded mask as well (clear).
enum PixelClass { kInk = 0, kWhite = 1, kClear = 2, kClassCount = 3 };
struct CellStats {
  uint8_t count[kClassCount];    // at most 12 × 12
  uint8_t mean[kClassCount][3];  // per channel; set for the classes averaged, where the count is not 0
};

// The page and its masks as one subsampling call sees them; eroded may be null (no clear class).
struct Source {
  const uint8_t* pixels;
  int32_t stride, width, height;
  int32_t bpp;
  int32_t cell;  // the cell side r
  const uint8_t* mask;
  int32_t maskStride;
  const uint8_t* eroded;
  int32_t erodedStride;
  bool packed;
};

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

  // Gives cell (k, rb) the value v; measured cells keep it through the filling.
  void set(int32_t k, int32_t rb, const uint8_t* v, bool measured) {
    uint8_t* out = pixel(k, rb);
    for (int32_t c = 0; c < bpp; ++c) out[c] = v[c];
    written[uint32_t(cell(k, rb))] = 1;
    if (measured) weight[uint32_t(cell(k, rb))] = kMeasuredWeight;
  }
};

// Bits x0 .. x0 + n − 1 (n ≤ 12) of a packed mask row of `bytes` bytes, the first in the highest place.
inline uint32_t bitsAt(const uint8_t* row, int32_t bytes, int32_t x0, int32_t n) {
  const int32_t b = x0 >> 3;
  uint32_t v = uint32_t(row[b]) << 16;
  if (b + 1 < bytes) v |= uint32_t(row[b + 1]) << 8;
  if (b + 2 < bytes) v |= row[b + 2];
  return (v >> (24 - (x0 & 7) - n)) & ((1u << n) - 1);
}

// Set bits of a value below 2^12.
inline uint32_t bitCount(uint32_t v) {
  static constexpr uint8_t kNibble[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  return uint32_t(kNibble[v & 15] + kNibble[(v >> 4) & 15] + kNibble[v >> 8]);
}

// Adds one page row of a cell, n pixels from x0 (N of them when N is not 0), to its column's sums t: one sum per
// channel of the summed class's pixels, their count and the count of the other class measureCells keeps; when
// the clear class is summed, one sum per channel of the white pixels after them.
template <int Bpp, bool Packed, PixelClass Summed, int N>
inline void addCellRow(const uint8_t* q, const uint8_t* m, const uint8_t* e, int32_t bytes, int32_t x0,
                       int32_t count, uint16_t* t) {
  constexpr bool kWhiteToo = Summed == kClear;
  const int32_t n = N ? N : count;
  uint32_t sum[Bpp] = {}, whiteSum[Bpp] = {}, in = 0, other = 0;
  if constexpr (Packed) {
    const uint32_t full = (1u << n) - 1;
    const uint32_t white = bitsAt(m, bytes, x0, n);
    const uint32_t clear = e ? white & bitsAt(e, bytes, x0, n) : 0;
    const uint32_t inBits = Summed == kInk ? ~white & full : Summed == kWhite ? white : clear;
    in = bitCount(inBits);
    other = bitCount(Summed == kClear ? white : clear);
    if (inBits == full) {
      for (int32_t i = 0; i < n * Bpp; i += Bpp) {
        for (int c = 0; c < Bpp; ++c) sum[c] += q[i + c];
      }
    } else if (inBits) {
      // Branch-free: photo areas give masks no branch predictor follows.
      for (int32_t i = 0; i < n; ++i) {
        const uint32_t bit = (inBits >> (n - 1 - i)) & 1;
        for (int c = 0; c < Bpp; ++c) sum[c] += q[i * Bpp + c] * bit;
      }
    }
    if constexpr (kWhiteToo) {
      if (white == clear) {
        for (int c = 0; c < Bpp; ++c) whiteSum[c] = sum[c];
      } else {
        for (int32_t i = 0; i < n; ++i) {
          const uint32_t bit = (white >> (n - 1 - i)) & 1;
          for (int c = 0; c < Bpp; ++c) whiteSum[c] += q[i * Bpp + c] * bit;
        }
      }
    }
  } else {
    const uint8_t* mk = m + x0;
    const uint8_t* ek = e ? e + x0 : nullptr;
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t white = mk[i] != 0;
      const uint32_t clear = ek ? white & uint32_t(ek[i] != 0) : 0;
      const uint32_t isIn = Summed == kInk ? 1 - white : Summed == kWhite ? white : clear;
      for (int c = 0; c < Bpp; ++c) sum[c] += q[i * Bpp + c] * isIn;
      if constexpr (kWhiteToo) {
        for (int c = 0; c < Bpp; ++c) whiteSum[c] += q[i * Bpp + c] * white;
      }
      in += isIn;
      other += Summed == kClear ? white : clear;
    }
  }
  for (int c = 0; c < Bpp; ++c) t[c] = uint16_t(t[c] + sum[c]);
  t[Bpp] = uint16_t(t[Bpp] + in);
  t[Bpp + 1] = uint16_t(t[Bpp + 1] + other);
  if constexpr (kWhiteToo) {
    for (int c = 0; c < Bpp; ++c) t[Bpp + 2 + c] = uint16_t(t[Bpp + 2 + c] + whiteSum[c]);
  }
}

// Counts every cell's pixels by class and averages one class, `Summed`, in one pass over the page, rows from the
// bottom, each band's sums kept per layer column; summing the clear class averages the white one too, the means
// of the other classes are left 0. Besides the summed class's count, one more count gives the other two: the
// clear one (summing ink or white), the white one (summing clear). Cell is the cell side when the caller knows it
// (the whole cells of a row are then added with that many pixels each), else 0.
template <int Bpp, bool Packed, PixelClass Summed, int Cell>
void measureCells(const Source& S, int32_t w, int32_t h, CellStats* stats) {
  // Per layer column: one sum per channel, the summed count and the other, the white sums (summing clear);
  // r ≤ 12 keeps 144 × 255 within 16 bits.
  constexpr int kStride = Summed == kClear ? 2 * Bpp + 2 : Bpp + 2;
  Orvane::SimpleArray<uint16_t> sums(uint32_t(w) * kStride, uint32_t(w) * kStride);
  uint16_t* T = sums.getBuffer();
  const bool withClear = S.eroded != nullptr;
  const int32_t bytes = (S.width + 7) / 8;
  const int32_t whole = Cell ? std::min(w, S.width / Cell) : 0;  // the cells of Cell pixels in a row
  for (int32_t rb = 0; rb < h; ++rb) {
    Orvane::throwIfCancelled();
    std::memset(T, 0, sizeof(uint16_t) * size_t(w) * kStride);
    const int32_t yb0 = rb * S.cell;
    const int32_t yb1 = std::min(yb0 + S.cell, S.height);
    for (int32_t yb = yb0; yb < yb1; ++yb) {
      const int32_t y = S.height - 1 - yb;
      const uint8_t* p = S.pixels + ptrdiff_t(y) * S.stride;
      const uint8_t* m = S.mask + ptrdiff_t(y) * S.maskStride;
      const uint8_t* e = withClear ? S.eroded + ptrdiff_t(y) * S.erodedStride : nullptr;
      for (int32_t k = 0; k < whole; ++k) {
        const int32_t x0 = k * Cell;
        addCellRow<Bpp, Packed, Summed, Cell>(p + ptrdiff_t(x0) * Bpp, m, e, bytes, x0, Cell, T + size_t(k) * kStride);
      }
      for (int32_t k = whole; k < w; ++k) {
        const int32_t x0 = k * S.cell;
        addCellRow<Bpp, Packed, Summed, 0>(p + ptrdiff_t(x0) * Bpp, m, e, bytes, x0, std::min(S.cell, S.width - x0),
                                           T + size_t(k) * kStride);
      }
    }
    for (int32_t k = 0; k < w; ++k) {
      const uint16_t* t = T + size_t(k) * kStride;
      CellStats& cs = stats[size_t(rb) * size_t(w) + size_t(k)];
      std::memset(&cs, 0, sizeof(cs));
      const uint32_t all = uint32_t(std::min(S.cell, S.width - k * S.cell)) * uint32_t(yb1 - yb0);
      const uint32_t in = t[Bpp], other = t[Bpp + 1];
      cs.count[Summed] = uint8_t(in);
      if constexpr (Summed == kClear) {
        cs.count[kWhite] = uint8_t(other);
        cs.count[kInk] = uint8_t(all - other);
      } else {
        cs.count[kClear] = uint8_t(other);
        cs.count[Summed == kInk ? kWhite : kInk] = uint8_t(all - in);
      }
      if (in) {
        for (int c = 0; c < Bpp; ++c) cs.mean[Summed][c] = uint8_t(t[c] / in);
      }
      if (Summed == kClear && other) {
        for (int c = 0; c < Bpp; ++c) cs.mean[kWhite][c] = uint8_t(t[Bpp + 2 + c] / other);
      }
    }
  }
}

// The encoder's cells: 3 pixels (the background) and 12 (the foreground) have their own loops.
template <int Bpp, bool Packed, PixelClass Summed>
void measureCells(const Source& S, int32_t w, int32_t h, CellStats* stats) {
  switch (S.cell) {
    case 3: return measureCells<Bpp, Packed, Summed, 3>(S, w, h, stats);
    case 12: return measureCells<Bpp, Packed, Summed, 12>(S, w, h, stats);
    default: return measureCells<Bpp, Packed, Summed, 0>(S, w, h, stats);
  }
}

template <int Bpp, bool Packed>
void measureCells(const Source& S, int32_t w, int32_t h, PixelClass summed, CellStats* stats) {
  switch (summed) {
    case kInk: return measureCells<Bpp, Packed, kInk>(S, w, h, stats);
    case kWhite: return measureCells<Bpp, Packed, kWhite>(S, w, h, stats);
    default: return measureCells<Bpp, Packed, kClear>(S, w, h, stats);
  }
}

// The statistics of every cell of the layer, with the given class averaged.
Orvane::SimpleArray<CellStats> measure(const Source& S, int32_t w, int32_t h, PixelClass summed) {
  const uint32_t cells = uint32_t(uint64_t(w) * uint64_t(h));
  Orvane::SimpleArray<CellStats> stats(cells, cells);
  CellStats* out = stats.getBuffer();
  if (S.bpp == 1) {
    S.packed ? measureCells<1, true>(S, w, h, summed, out) : measureCells<1, false>(S, w, h, summed, out);
  } else {
    S.packed ? measureCells<3, true>(S, w, h, summed, out) : measureCells<3, false>(S, w, h, summed, out);
  }
  return stats;
}

// The white and clear bits of pixels x0 .. x0 + n − 1 (n ≤ 12) of page row y, the first in the highest place.
inline void rowBits(const Source& S, int32_t y, int32_t x0, int32_t n, uint32_t& white, uint32_t& clear) {
  const uint8_t* m = S.mask + ptrdiff_t(y) * S.maskStride;
  const uint8_t* e = S.eroded ? S.eroded + ptrdiff_t(y) * S.erodedStride : nullptr;
  if (S.packed) {
    const int32_t bytes = (S.width + 7) / 8;
    white = bitsAt(m, bytes, x0, n);
    clear = e ? white & bitsAt(e, bytes, x0, n) : 0;
    return;
  }
  white = clear = 0;
  for (int32_t i = 0; i < n; ++i) {
    white = white << 1 | uint32_t(m[x0 + i] != 0);
    clear = clear << 1 | uint32_t(e && e[x0 + i] != 0);
  }
  clear &= white;
}

// Cell (k, rb) on the page: columns x0 .. x0 + n − 1, rows top .. top + rows − 1 (layer row rb counts from
// the bottom).
struct CellArea {
  CellArea(const Source& S, int32_t k, int32_t rb)
      : x0(k * S.cell), n(std::min(S.cell, S.width - x0)), top(S.height - std::min((rb + 1) * S.cell, S.height)),
        rows(S.height - rb * S.cell - top) {}
  const int32_t x0, n, top, rows;
};

// Calls visit(area, i) for every cell i = (k, rb) that asks for it (wants[i]).
template <class Visit>
void visitCells(const Source& S, int32_t w, int32_t h, const uint8_t* wants, Visit&& visit) {
  for (int32_t rb = 0; rb < h; ++rb) {
    const size_t row = size_t(rb) * size_t(w);
    if (std::find(wants + row, wants + row + w, uint8_t(1)) == wants + row + w) continue;
    Orvane::throwIfCancelled();
    for (int32_t k = 0; k < w; ++k) {
      if (wants[row + size_t(k)]) visit(CellArea(S, k, rb), row + size_t(k));
    }
  }
}

// Every cell's fine-mix weight (0 to kMixFull), from the (2·radius + 1)² cells around it (cut at the layer's
// edges), radius = max(1, (kMixWindow / r) / 2) for cells of r pixels: the larger of the weights its openness
// and (on a page of fine dots) its marks' edge give. A window without white pixels is open. The window's row
// sums are kept for its last 2·radius + 1 rows only.
Orvane::ByteArray mixWeights(const CellStats* stats, int32_t w, int32_t h, int32_t r, bool fineDots) {
  const int32_t radius = std::max(1, (kMixWindow / r) / 2);
  const int32_t span = 2 * radius + 1;
  const bool wide = span * r >= kWideMixWindow;
  const int64_t marks20 = wide ? kWideEdgeMarks20 : kEdgeMarks20, dots20 = wide ? kWideEdgeDots20 : kEdgeDots20;
  // Clear, white and ink counts of a window row: at most 3 cells of 144 pixels (r = 12; 13 cells of 1 at
  // r = 1); of a window, at most 9 × 144: 16 bits hold them.
  constexpr int32_t kSums = 3;
  Orvane::SimpleArray<uint16_t> ring(kSums * uint32_t(span) * uint32_t(w), kSums * uint32_t(span) * uint32_t(w));
  Orvane::SimpleArray<uint32_t> column(kSums * uint32_t(w), kSums * uint32_t(w));
  uint32_t* C = column.getBuffer();
  std::memset(C, 0, sizeof(uint32_t) * kSums * size_t(w));
  auto rowSums = [&](int32_t rb) { return ring.getBuffer() + kSums * size_t(rb % span) * size_t(w); };
  // Adds (sign 1) or removes (sign -1) layer row rb's window-wide sums.
  auto addRow = [&](int32_t rb, int32_t sign) {
    uint16_t* out = rowSums(rb);
    if (sign > 0) {
      const CellStats* s = stats + size_t(rb) * size_t(w);
      uint32_t sum[kSums] = {0, 0, 0};
      auto add = [&](int32_t k, uint32_t sgn) {
        sum[0] += sgn * s[k].count[kClear], sum[1] += sgn * s[k].count[kWhite], sum[2] += sgn * s[k].count[kInk];
      };
      for (int32_t k = 0; k < std::min(radius, w); ++k) add(k, 1);
      for (int32_t k = 0; k < w; ++k) {
        if (k + radius < w) add(k + radius, 1);
        if (k - radius - 1 >= 0) add(k - radius - 1, uint32_t(-1));
        for (int32_t i = 0; i < kSums; ++i) out[kSums * k + i] = uint16_t(sum[i]);
      }
    }
    for (int32_t i = 0; i < kSums * w; ++i) C[i] += uint32_t(sign) * out[i];
  };
  // A weight from a ratio num / den in twentieths, 0 at `low` and kMixFull at `full` (low > full or low < full).
  auto ramp = [](int64_t num, int64_t den, int64_t low, int64_t full) -> uint8_t {
    const int64_t past = low < full ? 20 * num - low * den : low * den - 20 * num;
    if (past <= 0) return 0;
    return uint8_t(std::min<int64_t>(kMixFull, past * kMixFull / ((low < full ? full - low : low - full) * den)));
  };
  const uint32_t cells = uint32_t(uint64_t(w) * uint64_t(h));
  Orvane::ByteArray mix(cells, cells);
  for (int32_t rb = 0; rb < std::min(radius, h); ++rb) addRow(rb, 1);
  for (int32_t rb = 0; rb < h; ++rb) {
    // The row leaving the window goes before the entering one takes its place in the ring.
    if (rb - radius - 1 >= 0) addRow(rb - radius - 1, -1);
    if (rb + radius < h) addRow(rb + radius, 1);
    uint8_t* out = mix.getBuffer() + size_t(rb) * size_t(w);
    for (int32_t k = 0; k < w; ++k) {
      const int64_t clear = C[kSums * k], white = C[kSums * k + 1], ink = C[kSums * k + 2];
      uint8_t weight = white ? ramp(clear, white, kOpenClear20, kOpenMixed20) : 0;
      if (fineDots && ink) weight = std::max(weight, ramp(white - clear, ink, marks20, dots20));
      out[k] = weight;
    }
  }
  return mix;
}

// a + f·(b − a) for f in 0..kMixFull, rounded, per channel.
void blend(const uint8_t* a, const uint8_t* b, uint32_t f, int32_t bpp, uint8_t* out) {
  for (int32_t c = 0; c < bpp; ++c) {
    out[c] = uint8_t((int32_t(a[c]) * int32_t(kMixFull - f) + int32_t(b[c]) * int32_t(f) + kMixFull / 2) / kMixFull);
  }
}

// The mean of the white pixels of the (2·radius + 1)² cells around cell (k, rb), cut at the layer's edges, from
// the cells' white means, each cell's pixels weighted by a tent, (radius + 1 − |dx|)·(radius + 1 − |dy|): at
// radius 1 a pattern of two cells' period (a 6-pixel screen in cells of 3) weighs the same around either cell.
// False when they hold no white pixel.
bool windowWhiteMean(const CellStats* stats, int32_t w, int32_t h, int32_t k, int32_t rb, int32_t radius,
                     int32_t bpp, uint8_t* mean) {
  uint32_t count = 0, sum[3] = {0, 0, 0};  // at most 81 × 25 × 144 × 255
  for (int32_t j = std::max(0, rb - radius); j <= std::min(h - 1, rb + radius); ++j) {
    const CellStats* s = stats + size_t(j) * size_t(w);
    const uint32_t wy = uint32_t(radius + 1 - std::abs(j - rb));
    for (int32_t i = std::max(0, k - radius); i <= std::min(w - 1, k + radius); ++i) {
      const uint32_t n = s[i].count[kWhite] * wy * uint32_t(radius + 1 - std::abs(i - k));
      count += n;
      for (int32_t c = 0; c < bpp; ++c) sum[c] += n * s[i].mean[kWhite][c];
    }
  }
  if (!count) return false;
  for (int32_t c = 0; c < bpp; ++c) mean[c] = uint8_t((sum[c] + count / 2) / count);
  return true;
}

// The ink of every cell that asks for it (need[i]), from the cell's paper P (the mean of its clear pixels) and
// the direction D from P to the mean of its mask pixels. A mask pixel v is as far towards the ink as its
// projection (v − P)·D. The ink colour is the mean of the mask pixels whose projection is at least
// kInkContrastNum / kInkContrastDen of the largest; the share of mask pixels whose projection is 0 or less
// (at or beyond the paper) and the ink's share of them give the cell's fit.
void inkColours(const Source& S, int32_t w, int32_t h, const CellStats* stats, const uint8_t* need, uint8_t* ink,
                uint8_t* fit) {
  const int32_t bpp = S.bpp;
  visitCells(S, w, h, need, [&](const CellArea& a, size_t i) {
    const CellStats& cs = stats[i];
    // One sweep: the clear pixels' sums and the mask pixels.
    const uint8_t* pixels[kMaxSubsample * kMaxSubsample];
    uint32_t n = 0, paperSum[3] = {0, 0, 0};
    for (int32_t y = a.top; y < a.top + a.rows; ++y) {
      uint32_t white = 0, clear = 0;
      rowBits(S, y, a.x0, a.n, white, clear);
      const uint8_t* q = S.pixels + ptrdiff_t(y) * S.stride + ptrdiff_t(a.x0) * bpp;
      for (int32_t x = 0; x < a.n; ++x, q += bpp) {
        const uint32_t shift = uint32_t(a.n - 1 - x);
        if (!((white >> shift) & 1)) {
          pixels[n++] = q;
        } else if ((clear >> shift) & 1) {
          for (int32_t c = 0; c < bpp; ++c) paperSum[c] += q[c];
        }
      }
    }
    int32_t paper[3] = {0, 0, 0}, D[3] = {0, 0, 0};
    for (int32_t c = 0; c < bpp; ++c) {
      paper[c] = int32_t(paperSum[c] / cs.count[kClear]);
      D[c] = int32_t(cs.mean[kInk][c]) - paper[c];
    }
    // The mask pixels' projections (at most 3 × 255 × 255), the largest, those at or beyond P.
    int32_t projections[kMaxSubsample * kMaxSubsample];
    uint32_t paperLike = 0;
    int32_t largest = 0;
    for (uint32_t m = 0; m < n; ++m) {
      int32_t proj = 0;
      for (int32_t c = 0; c < bpp; ++c) proj += (int32_t(pixels[m][c]) - paper[c]) * D[c];
      projections[m] = proj;
      largest = std::max(largest, proj);
      paperLike += proj <= 0;
    }
    uint32_t sum[3] = {0, 0, 0}, inkCount = 0;
    for (uint32_t m = 0; m < n; ++m) {
      if (int64_t(kInkContrastDen) * projections[m] < int64_t(kInkContrastNum) * largest) continue;
      for (int32_t c = 0; c < bpp; ++c) sum[c] += pixels[m][c];
      ++inkCount;
    }
    // The projections add up to n · |D|² or a little more (the mean is rounded down), so one is at least 0.
    assert(inkCount > 0);
    for (int32_t c = 0; c < bpp; ++c) ink[i * 3 + size_t(c)] = uint8_t(sum[c] / inkCount);
    // The smaller of (kPaperShareHigh − paper share) / (kPaperShareHigh − kPaperShareLow) and (ink share −
    // kInkShareNone) / (kInkShareFull − kInkShareNone), in 0..kMixFull.
    const int64_t belowPaper = int64_t(kPaperShareHigh8) * n - 8 * int64_t(paperLike);
    const int64_t aboveNone = 40 * int64_t(inkCount) - kInkShareNone40 * n;
    const int64_t byPaper = belowPaper * kMixFull / ((kPaperShareHigh8 - kPaperShareLow8) * int64_t(n));
    const int64_t byInk = aboveNone * kMixFull / ((kInkShareFull40 - kInkShareNone40) * int64_t(n));
    fit[i] = uint8_t(std::clamp<int64_t>(std::min(byPaper, byInk), 0, kMixFull));
  });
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

// Fills the holes of a layer whose measured cells are set; cells that no scale reaches get the mean of the
// measured cells (255 when there are none), so the output never depends on what dst held before.
void completeLayer(Layer& L) {
  uint64_t sum[3] = {0, 0, 0};
  uint64_t measured = 0;
  for (int32_t rb = 0; rb < L.h; ++rb) {
    for (int32_t k = 0; k < L.w; ++k) {
      if (L.weight[uint32_t(L.cell(k, rb))] != kMeasuredWeight) continue;
      const uint8_t* v = L.pixel(k, rb);
      for (int32_t c = 0; c < L.bpp; ++c) sum[c] += v[c];
      ++measured;
    }
  }
  fillHoles(L);
  uint8_t fallback[3] = {255, 255, 255};
  if (measured) {
    for (int32_t c = 0; c < L.bpp; ++c) fallback[c] = uint8_t(sum[c] / measured);
  }
  for (int32_t rb = 0; rb < L.h; ++rb) {
    for (int32_t k = 0; k < L.w; ++k) {
      if (!L.written[uint32_t(L.cell(k, rb))]) std::memcpy(L.pixel(k, rb), fallback, size_t(L.bpp));
    }
  }
}

// Checks the call and prepares its source and layer; false when the layer is empty. Throws as the header says.
bool prepare(const char* func, const uint8_t* src, int32_t srcStride, int32_t photometric, int32_t width,
             int32_t height, int32_t subsample, const LayerMasks& masks, uint8_t* dst, int32_t dstStride,
             int32_t subWidth, int32_t subHeight, Source& S, Layer& L) {
  checkSubsample(subsample, func);
  if (width < 0 || height < 0 || (int64_t(width) + subsample - 1) / subsample != subWidth ||
      (int64_t(height) + subsample - 1) / subsample != subHeight) {
    ORV_THROW(func, errInvalidParam, "There is a mismatch between srcWidth and subWidth");
  }
  if (uint32_t(photometric) >= kColorPhotometricCount) ORV_THROW(func, errInvalidParam, "Unknown photometric!");
  if (subWidth == 0 || subHeight == 0) return false;
  const int32_t r = _Orv_Internal_NS_::subsampleCellSize(subsample, width, height, subWidth, subHeight);
  assert(r > 0);  // r = subsample always fits
  const int32_t bpp = colorBpp(photometric);
  // The largest working array holds one CellStats per cell; it must stay below the 2 GB block limit.
  const uint64_t layerBytes = uint64_t(subWidth) * uint64_t(subHeight) * sizeof(CellStats);
  if (layerBytes >= _Orv_Internal_NS_array::kMaxBlockBytes) {
    const char* name = std::strrchr(func, ':');  // the function's own name, without its namespaces
    ORV_THROW(func, errOperationFailed,
              String::format("%s: a layer of %dx%d is too large", name ? name + 1 : func, subWidth, subHeight));
  }
  S = Source{src, srcStride, width, height, bpp, r, masks.mask, masks.maskStride, masks.eroded, masks.erodedStride,
             masks.isPacked == 1};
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
  return true;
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
  Source S;
  Layer L;
  if (!prepare("Orvane::DjVu::ImageUtils::subsampleWithMask", src, srcStride, photometric, width, height, subsample,
               LayerMasks{mask, maskStride, nullptr, 0, isPacked}, dst, dstStride, subWidth, subHeight, S, L)) {
    return;
  }
  const PixelClass own = invert ? kWhite : kInk;
  const Orvane::SimpleArray<CellStats> stats = measure(S, subWidth, subHeight, own);
  for (int32_t rb = 0; rb < subHeight; ++rb) {
    for (int32_t k = 0; k < subWidth; ++k) {
      const CellStats& cs = stats[uint32_t(L.cell(k, rb))];
      if (cs.count[own]) L.set(k, rb, cs.mean[own], cs.count[own] > minCount);
    }
  }
  completeLayer(L);
}

void subsampleForeground(const uint8_t* src, int32_t srcStride, int32_t photometric, int32_t width, int32_t height,
                         int32_t subsample, const LayerMasks& masks, uint8_t* dst, int32_t dstStride,
                         int32_t subWidth, int32_t subHeight) {
  Source S;
  Layer L;
  if (!prepare("Orvane::DjVu::ImageUtils::subsampleForeground", src, srcStride, photometric, width, height,
               subsample, masks, dst, dstStride, subWidth, subHeight, S, L)) {
    return;
  }
  const Orvane::SimpleArray<CellStats> stats = measure(S, subWidth, subHeight, kInk);
  const Orvane::ByteArray mix = mixWeights(stats.getBuffer(), subWidth, subHeight, S.cell, masks.dpi >= kFineDotsDpi);
  // Cells with ink, clear paper and some weight of their own ink ask for their ink colour.
  const uint32_t cells = stats.getSize();
  Orvane::ByteArray need(cells, cells);
  for (uint32_t i = 0; i < cells; ++i) need[i] = stats[i].count[kInk] && stats[i].count[kClear] && mix[i] < kMixFull;
  Orvane::ByteArray ink(cells * 3, cells * 3);
  Orvane::ByteArray fit(cells, cells);
  inkColours(S, subWidth, subHeight, stats.getBuffer(), need.getBuffer(), ink.getBuffer(), fit.getBuffer());
  for (int32_t rb = 0; rb < subHeight; ++rb) {
    for (int32_t k = 0; k < subWidth; ++k) {
      const uint32_t i = uint32_t(L.cell(k, rb));
      const CellStats& cs = stats[i];
      if (!cs.count[kInk]) continue;
      uint8_t v[3];
      if (need[i]) {
        // The ink's share: none in a fine mix or a texture, all on a mark on paper.
        const uint32_t inkShare = (kMixFull - mix[i]) * fit[i] / kMixFull;
        blend(cs.mean[kInk], ink.getBuffer() + size_t(i) * 3, inkShare, S.bpp, v);
      } else {
        std::memcpy(v, cs.mean[kInk], 3);
      }
      L.set(k, rb, v, true);
    }
  }
  completeLayer(L);
}

void subsampleBackground(const uint8_t* src, int32_t srcStride, int32_t photometric, int32_t width, int32_t height,
                         int32_t subsample, const LayerMasks& masks, uint8_t* dst, int32_t dstStride,
                         int32_t subWidth, int32_t subHeight, uint32_t minCount, bool averageClear) {
  Source S;
  Layer L;
  if (!prepare("Orvane::DjVu::ImageUtils::subsampleBackground", src, srcStride, photometric, width, height,
               subsample, masks, dst, dstStride, subWidth, subHeight, S, L)) {
    return;
  }
  const PixelClass own = averageClear ? kClear : kWhite;
  Orvane::SimpleArray<CellStats> stats = measure(S, subWidth, subHeight, own);
  const Orvane::ByteArray mix = mixWeights(stats.getBuffer(), subWidth, subHeight, S.cell, masks.dpi >= kFineDotsDpi);
  const int32_t radius = (kToneWindow / S.cell) / 2;  // of the white pixels around a fine-mix cell
  for (int32_t rb = 0; rb < subHeight; ++rb) {
    for (int32_t k = 0; k < subWidth; ++k) {
      const uint32_t i = uint32_t(L.cell(k, rb));
      const CellStats& cs = stats[i];
      uint8_t tone[3];
      const bool toned = mix[i] && windowWhiteMean(stats.getBuffer(), subWidth, subHeight, k, int32_t(rb), radius,
                                                   S.bpp, tone);
      if (cs.count[own] > minCount) {
        uint8_t v[3];
        blend(cs.mean[own], toned ? tone : cs.mean[own], mix[i], S.bpp, v);
        L.set(k, rb, v, true);
      } else if (toned && mix[i] == kMixFull) {
        L.set(k, rb, tone, true);
      } else if (cs.count[own]) {
        L.set(k, rb, cs.mean[own], false);
      }
    }
  }
  completeLayer(L);
}

}  // namespace Orvane::DjVu::ImageUtils
