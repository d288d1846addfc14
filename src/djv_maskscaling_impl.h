// The mask renderer's templates: row renderers, the 14 variants and their same-size, enlarging, box and tent
// workers. Included by the plain and the SSE2 build, which differ only in the float row operations.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

#include "djv_maskscaling.h"
#include "djv_resample_rows.h"
#include "orv_error.h"

namespace _Orv_Internal_NS_ {
namespace maskscaling {

constexpr const char* kFunction = "_Orv_Internal_NS_::resampleMaskT";

// Where a row renderer's ink comes from.
enum class Ink { Grey, Rgb, Bgr, Ycc, FgGrey, FgColour };

// One row renderer kind: its ink, whether its pixels carry a coverage byte (and are cleared to the fill
// before drawing), and the fill of its chroma channels.
template <Ink I, bool Coverage, bool ChromaFill>
struct Kind {
  static constexpr bool kForeground = I == Ink::FgGrey || I == Ink::FgColour;
  static constexpr int kChannels = (I == Ink::Grey || I == Ink::FgGrey) ? 1 : 3;
  static constexpr bool kCoverage = Coverage;
  static constexpr int kSize = kChannels + (Coverage ? 1 : 0);
  static constexpr uint8_t kChroma = ChromaFill ? 128 : 0;

  // The ink of a shape colour 0x00RRGGBB in this kind's channels.
  static void inkOf(Orvane::DjVu::Color c, uint8_t* ink) {
    const uint8_t bgr[3] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
    if constexpr (I == Ink::Grey) {
      ink[0] = greyOf(bgr[0], bgr[1], bgr[2]);
    } else if constexpr (I == Ink::Rgb) {
      ink[0] = bgr[2], ink[1] = bgr[1], ink[2] = bgr[0];
    } else if constexpr (I == Ink::Bgr) {
      ink[0] = bgr[0], ink[1] = bgr[1], ink[2] = bgr[2];
    } else if constexpr (I == Ink::Ycc) {
      bgrToYCbCr(bgr, ink);
    }
  }
  // Writes count fill pixels.
  static void fill(uint8_t* p, size_t count) {
    if constexpr (kChroma == 0) {
      std::memset(p, 0, count * size_t(kSize));
    } else {
      for (size_t i = 0; i < count; ++i, p += kSize) p[0] = 0, p[1] = kChroma, p[2] = kChroma, p[3] = 0;
    }
  }
};

// Walks the index list of page row r over columns [start, end): calls draw(entry, c0, c1) for each shape
// that reaches into them, with the columns [c0, c1) it covers there, in the list's order (by x), until draw
// answers false. Answers whether the walk ran to its end.
template <class F>
bool forEachShapeInRow(const MaskPage& page, uint32_t r, uint32_t start, uint32_t end, F&& draw) {
  for (const RenderEntry& s : (*page.index)[r]) {
    if (s.right <= start) continue;
    if (s.x >= end) break;
    const uint32_t c0 = s.x > start ? s.x : start;
    const uint32_t c1 = s.right < end ? s.right : end;
    if (c0 >= c1) continue;
    if (!draw(s, c0, c1)) return false;
  }
  return true;
}

// Draws page row r, columns [start, end), into row, the pixel of column start (column c at row + (c − start)
// pixels). Coverage kinds first clear the range to their fill and write `cover` as a covered pixel's last
// byte. Answers whether a shape pixel was drawn. A row at or past the page height writes nothing.
template <class K>
bool renderMaskRowT(uint8_t* row, uint32_t r, uint32_t start, uint32_t end, const MaskPage& page, uint8_t cover) {
  if (r >= page.height) return false;
  if constexpr (K::kCoverage) {
    if (end > start) K::fill(row, size_t(end - start));
  }
  const uint8_t* fgRow = nullptr;
  if constexpr (K::kForeground) {
    fgRow = page.fg.pixels + ptrdiff_t(uint64_t(r) * page.fg.height / page.height) * page.fg.stride;
    if (end > page.width) end = page.width;
  }
  bool drawn = false;
  uint8_t ink[3] = {0, 0, 0};
  forEachShapeInRow(page, r, start, end, [&](const RenderEntry& s, uint32_t c0, uint32_t c1) {
    const uint32_t x = s.x;
    const uint8_t* bits = s.row(r - s.y);
    if constexpr (!K::kForeground) K::inkOf(s.shape->getColor(), ink);
    // Shape columns j0 … j1 − 1; zero bytes are passed eight columns at a time.
    const uint32_t j1 = c1 - x;
    for (uint32_t j = c0 - x; j < j1;) {
      const uint32_t byte = j >> 3;
      uint32_t b = bits[byte] & (0xFFu >> (j & 7));
      const uint32_t limit = (byte + 1) * 8 < j1 ? (byte + 1) * 8 : j1;
      while (b) {
        const uint32_t bit = uint32_t(__builtin_clz(b)) - 24;
        const uint32_t col = byte * 8 + bit;
        if (col >= limit) break;
        b &= ~(0x80u >> bit);
        const uint32_t c = x + col;
        uint8_t* p = row + size_t(c - start) * size_t(K::kSize);
        if constexpr (K::kForeground) {
          const uint8_t* f = fgRow + size_t(uint64_t(c) * page.fg.width / page.width) * size_t(K::kChannels);
          for (int ch = 0; ch < K::kChannels; ++ch) p[ch] = f[ch];
        } else {
          for (int ch = 0; ch < K::kChannels; ++ch) p[ch] = ink[ch];
        }
        if constexpr (K::kCoverage) p[K::kChannels] = cover;
        drawn = true;
      }
      j = (byte + 1) * 8;
    }
    return true;
  });
  return drawn;
}

// One of the 14 variants: the kind that draws at the same size, the kind of the temporary rows and the output.
template <class SameKind, class TempKind, bool Alpha>
struct Variant {
  using Same = SameKind;
  using Temp = TempKind;
  static constexpr bool kAlpha = Alpha;
  static constexpr int kChannels = TempKind::kChannels;
  static constexpr int kTempSize = TempKind::kSize;
  static constexpr int kOutSize = kChannels + (Alpha ? 1 : 0);
  static constexpr uint8_t kChroma = TempKind::kChroma;
  // The fill of channel ch.
  static constexpr float fillOf(int ch) { return ch > 0 ? float(kChroma) : 0.0f; }
};

using GreyInk = Kind<Ink::Grey, false, false>;
using GreyCov = Kind<Ink::Grey, true, false>;
using RgbInk = Kind<Ink::Rgb, false, false>;
using RgbCov = Kind<Ink::Rgb, true, false>;
using BgrInk = Kind<Ink::Bgr, false, false>;
using BgrCov = Kind<Ink::Bgr, true, false>;
using YccInk = Kind<Ink::Ycc, false, false>;
using YccCov = Kind<Ink::Ycc, true, true>;
using FgGreyInk = Kind<Ink::FgGrey, false, false>;
using FgGreyCov = Kind<Ink::FgGrey, true, false>;
using FgColourInk = Kind<Ink::FgColour, false, false>;
using FgColourCov = Kind<Ink::FgColour, true, false>;
using FgYccCov = Kind<Ink::FgColour, true, true>;

using Variant0 = Variant<GreyInk, GreyCov, false>;
using Variant1 = Variant<RgbInk, RgbCov, false>;
using Variant2 = Variant<BgrInk, BgrCov, false>;
using Variant3 = Variant<YccInk, YccCov, false>;
using Variant4 = Variant<FgGreyInk, FgGreyCov, false>;
using Variant5 = Variant<FgColourInk, FgColourCov, false>;
using Variant6 = Variant<FgColourInk, FgYccCov, false>;
using Variant7 = Variant<GreyCov, GreyCov, true>;
using Variant8 = Variant<RgbCov, RgbCov, true>;
using Variant9 = Variant<BgrCov, BgrCov, true>;
using Variant10 = Variant<YccCov, YccCov, true>;
using Variant11 = Variant<FgGreyCov, FgGreyCov, true>;
using Variant12 = Variant<FgColourCov, FgColourCov, true>;
using Variant13 = Variant<FgYccCov, FgYccCov, true>;

// Coverage byte of a covered pixel: 1 in temporary rows, 255 in the same-size alpha output.
constexpr uint8_t kTempCover = 1;
constexpr uint8_t kAlphaCover = 255;

inline float clamp255(float v) {
  v = v > 0.0f ? v : 0.0f;
  return v < 255.0f ? v : 255.0f;
}

inline uint8_t* outRow(const MaskTile& t, uint32_t ty) {
  return t.dst + ptrdiff_t(ty - t.y) * ptrdiff_t(t.dstStride);
}

// The temporary row of one call: page columns sx0 … n − 1, rendered with the variant's temporary kind. A
// row at or past the page height is a row of fill pixels.
template <class V>
class TempRows {
 public:
  static constexpr uint32_t kRowSlack = 8;
  TempRows(uint32_t rows, uint32_t sx0, uint64_t n) : sx0_(sx0), end_(n), pixels_(n > sx0 ? n - sx0 : 0) {
    const uint64_t bytes = pixels_ * uint64_t(V::kTempSize) * rows;
    if (bytes + kRowSlack >= Orvane::_Orv_Internal_NS_array::kMaxBlockBytes) {
      ORV_THROW(kFunction, Orvane::errOperationFailed,
                Orvane::String::format("Render rows of %llu pixels reach 2GB", (unsigned long long)n));
    }
    // Eight zero bytes past the rows, so that a row may be read a word at a time.
    storage_.setSize(uint32_t(bytes) + kRowSlack, uint32_t(bytes) + kRowSlack);
    std::memset(storage_.getBuffer() + bytes, 0, kRowSlack);
  }
  uint64_t pixels() const { return pixels_; }
  // Pixel of column sx0 in row i.
  uint8_t* row(uint32_t i) { return storage_.getBuffer() + size_t(i) * rowBytes(); }
  size_t rowBytes() const { return size_t(pixels_) * size_t(V::kTempSize); }
  // Renders page row r into row i; answers whether it has ink.
  bool render(uint32_t i, uint32_t r, const MaskPage& page) {
    uint8_t* p = row(i);
    if (r >= page.height) {
      V::Temp::fill(p, size_t(pixels_));
      return false;
    }
    return renderMaskRowT<typename V::Temp>(p, r, sx0_, uint32_t(end_), page, kTempCover);
  }
  // Fills row i with fill pixels.
  void fill(uint32_t i) { V::Temp::fill(row(i), size_t(pixels_)); }

 private:
  uint32_t sx0_;
  uint64_t end_;
  uint64_t pixels_;
  Orvane::ByteArray storage_;
};

// Same size: the tile is drawn straight into the buffer.
template <class V>
void copyMaskT(const MaskTile& t, const MaskPage& page) {
  for (uint32_t r = t.y; r < t.y + t.height; ++r) {
    uint8_t* row = outRow(t, r);
    if constexpr (V::kAlpha) {
      renderMaskRowT<typename V::Same>(row, r, t.x, t.x + t.width, page, kAlphaCover);
    } else {
      renderMaskRowT<typename V::Same>(row, r, t.x, t.x + t.width, page, 0);
    }
  }
}

// The fill pixel of an alpha variant: the fill in every channel, alpha 0.
template <class V>
inline void writeFill(uint8_t* out) {
  for (int ch = 0; ch < V::kChannels; ++ch) out[ch] = ch > 0 ? V::kChroma : 0;
  out[V::kChannels] = 0;
}

// Writes one output pixel from its filtered channels v, its coverage a and the area norm (1 for the
// bilinear worker): over composites, alpha writes colour and alpha.
template <class V>
inline void writeBilinear(uint8_t* out, const float* v, float a) {
  if constexpr (V::kAlpha) {
    // Without coverage the filtered channels are the fill, whatever the rounding of the weights' sum.
    if (a == 0.0f) return writeFill<V>(out);
    for (int ch = 0; ch < V::kChannels; ++ch) out[ch] = uint8_t(int32_t(clamp255(v[ch])));
    out[V::kChannels] = uint8_t(int32_t(clamp255(255.0f * a)));
  } else {
    if (a == 0.0f) return;
    for (int ch = 0; ch < V::kChannels; ++ch) {
      const float p = v[ch] - V::fillOf(ch) * (1.0f - a);
      out[ch] = uint8_t(int32_t(clamp255(p + float(out[ch]) * (1.0f - a))));
    }
  }
}

// Bilinear sampling of the page for targets at least as large as the page in one direction.
template <class V>
void enlargeMaskT(const MaskTile& t, const MaskPage& page) {
  constexpr int TS = V::kTempSize;
  const float scaleX = float(page.width) / float(t.targetWidth);
  const float scaleY = float(page.height) / float(t.targetHeight);
  const uint32_t xEnd = t.x + t.width, yEnd = t.y + t.height;
  const uint32_t sx0 = uint32_t(float(t.x) * scaleX);
  const uint64_t n = uint64_t(float(xEnd - 1) * scaleX) + 2;
  // Sample positions of the tile's columns, relative to sx0.
  struct Column {
    uint32_t ix;
    float fx;
  };
  Orvane::SimpleArray<Column> cols(t.width, t.width);
  for (uint32_t k = 0; k < t.width; ++k) {
    const float sx = float(t.x + k) * scaleX;
    const uint32_t ix = uint32_t(sx);
    cols[k] = {ix - sx0, sx - float(ix)};
  }
  TempRows<V> rows(2, sx0, n);
  uint8_t* row1 = rows.row(1);
  uint64_t last = UINT64_MAX;
  for (uint32_t ty = t.y; ty < yEnd; ++ty) {
    const float sy = float(ty) * scaleY;
    const uint32_t iy = uint32_t(sy);
    const float fy = sy - float(iy);
    if (iy != last) {
      rows.render(0, iy, page);
      if (iy + 1 != page.height) {
        rows.render(1, iy + 1, page);
        row1 = rows.row(1);
      } else {
        row1 = rows.row(0);  // the last page row stands in for the row below it
      }
      last = iy;
    }
    const uint8_t* r0 = rows.row(0);
    uint8_t* out = outRow(t, ty);
    for (uint32_t k = 0; k < t.width; ++k, out += V::kOutSize) {
      const float fx = cols[k].fx;
      const float w00 = (1.0f - fx) * (1.0f - fy), w10 = fx * (1.0f - fy), w01 = (1.0f - fx) * fy, w11 = fx * fy;
      const uint8_t* p00 = r0 + size_t(cols[k].ix) * TS;
      const uint8_t* p01 = row1 + size_t(cols[k].ix) * TS;
      const uint8_t* p10 = p00 + TS;
      const uint8_t* p11 = p01 + TS;
      float v[V::kChannels];
      for (int ch = 0; ch < V::kChannels; ++ch) {
        v[ch] = w00 * float(p00[ch]) + w10 * float(p10[ch]) + w01 * float(p01[ch]) + w11 * float(p11[ch]);
      }
      constexpr int c = V::kChannels;
      const float a = w00 * float(p00[c]) + w10 * float(p10[c]) + w01 * float(p01[c]) + w11 * float(p11[c]);
      writeBilinear<V>(out, v, a);
    }
  }
}

// Horizontal weights of one output column of a shrink: the box's (first pixel, last pixel) or the tent's
// four edge weights, and the count of page pixel boundaries the column crosses.
struct ColumnWeights {
  int32_t count;
  float w0, w1, w2, w3;
};

// Box: pixel p0 weighs 1 − f0, the pixels up to the right boundary's 1, that pixel f1; a column inside one
// pixel (count 0) weighs f1 − f0.
inline ColumnWeights boxWeights(float f0, float f1, int32_t c) {
  if (c == 0) return {0, f1 - f0, 0, 0, 0};
  return {c, 1.0f - f0, f1, 0, 0};
}

// Tent: the integrals from L to R of the linear interpolation between samples at integer positions.
inline ColumnWeights tentWeights(float f0, float f1, int32_t c) {
  const double a = f0, b = f1;
  if (c == 0) return {0, float((2.0 - (a + b)) * (b - a) / 2.0), float((a + b) * (b - a) / 2.0), 0, 0};
  if (c == 1) return {1, float((1.0 - a) * (1.0 - a) / 2.0), float((1.0 - a * a + b * (2.0 - b)) / 2.0),
                      float(b * b / 2.0), 0};
  return {c, float((1.0 - a) * (1.0 - a) / 2.0), float((2.0 - a * a) / 2.0), float((1.0 + b * (2.0 - b)) / 2.0),
          float(b * b / 2.0)};
}

// One page pixel's share of an output column's sums.
struct PixelShare {
  uint32_t column;
  float weight;
};

// The horizontal filter turned around: for every page pixel from column sx0 on, the output columns it weighs
// in and with what weight (zero weights left out). Column k's pixels start where column k − 1's count ends;
// box: 1 − f0, 1 …, f1 (f1 − f0 for a column inside one pixel); tent: the weights of tentWeights.
class ShareMap {
 public:
  ShareMap(const ColumnWeights* w, uint32_t columns, uint64_t pixels, bool tent)
      : first_(uint32_t(pixels) + 1, uint32_t(pixels) + 1) {
    // Counted first, then filled: shares of one pixel lie together, in column order.
    std::memset(first_.getBuffer(), 0, size_t(pixels + 1) * sizeof(uint32_t));
    forEachShare(w, columns, tent, [this](uint64_t p, uint32_t, float) { ++first_[uint32_t(p) + 1]; });
    for (uint64_t i = 1; i <= pixels; ++i) first_[uint32_t(i)] += first_[uint32_t(i) - 1];
    shares_.setSize(first_[uint32_t(pixels)], first_[uint32_t(pixels)]);
    Orvane::SimpleArray<uint32_t> next(first_);
    forEachShare(w, columns, tent, [&](uint64_t p, uint32_t k, float weight) { shares_[next[uint32_t(p)]++] = {k, weight}; });
  }
  const PixelShare* begin(uint64_t p) const { return shares_.getBuffer() + first_[uint32_t(p)]; }
  const PixelShare* end(uint64_t p) const { return shares_.getBuffer() + first_[uint32_t(p) + 1]; }

  // Calls share(pixel, column, weight) for every non-zero weight, column by column, each in pixel order.
  template <class F>
  static void forEachShare(const ColumnWeights* w, uint32_t columns, bool tent, F&& share) {
    uint64_t p = 0;
    for (uint32_t k = 0; k < columns; ++k) {
      const ColumnWeights& cw = w[k];
      const uint64_t c = uint64_t(cw.count);
      auto put = [&](uint64_t at, float weight) {
        if (weight != 0.0f) share(at, k, weight);
      };
      put(p, cw.w0);
      if (tent) {
        put(p + 1, cw.w1);
        if (c == 1) put(p + 2, cw.w2);
        if (c >= 2) {
          for (uint64_t i = 2; i < c; ++i) put(p + i, 1.0f);
          put(p + c, cw.w2);
          put(p + c + 1, cw.w3);
        }
      } else if (c > 0) {
        for (uint64_t i = 1; i < c; ++i) put(p + i, 1.0f);
        put(p + c, cw.w1);
      }
      p += c;
    }
  }

 private:
  Orvane::SimpleArray<uint32_t> first_;
  Orvane::SimpleArray<PixelShare> shares_;
};

// Sums of one temporary row of `pixels` pixels of TS bytes (from column sx0 on) into `columns` output
// columns of TS floats: each pixel adds its weighted bytes to the columns it weighs in, in pixel order, so a
// column's sum is its weights times its pixels taken left to right. Pixels whose bytes are all 0 add nothing
// and are passed eight bytes at a time; the row is readable 8 bytes past its last pixel.
template <int TS>
void accumulateRowT(float* out, const uint8_t* row, uint64_t pixels, uint32_t columns, const ShareMap& shares) {
  std::memset(out, 0, size_t(columns) * TS * sizeof(float));
  constexpr uint64_t kPerWord = 8 / TS;
  for (uint64_t w = 0; w < pixels; w += kPerWord) {
    uint64_t word;
    std::memcpy(&word, row + size_t(w) * TS, sizeof(word));
    if (word == 0) continue;
    const uint64_t last = w + kPerWord < pixels ? w + kPerWord : pixels;
    for (uint64_t i = w; i < last; ++i) {
      const uint8_t* p = row + size_t(i) * TS;
      bool any = false;
      for (int ch = 0; ch < TS; ++ch) any |= p[ch] != 0;
      if (!any) continue;
      float v[TS];
      for (int ch = 0; ch < TS; ++ch) v[ch] = float(p[ch]);
      for (const PixelShare *s = shares.begin(i), *e = shares.end(i); s != e; ++s) {
        float* o = out + size_t(s->column) * TS;
        for (int ch = 0; ch < TS; ++ch) o[ch] += s->weight * v[ch];
      }
    }
  }
}

// Eight bytes from p, most significant first: bit 63 is bit 7 of p[0].
inline uint64_t loadBits(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof(w));
  return __builtin_bswap64(w);
}
inline void storeBits(uint8_t* p, uint64_t w) {
  w = __builtin_bswap64(w);
  std::memcpy(p, &w, sizeof(w));
}

// How the shape pixels of one page row can be summed: none drawn, all in one ink (summed from their bits), or
// in several inks (summed from a temporary row).
enum class RowInk { None, Uniform, Mixed };

// Page row r's shape pixels over page columns [sx0, end) as one bit row, most significant bit first (column
// sx0 at bit 7 of byte 0), for temporary kinds whose ink comes from the shape colours over a fill of 0: the
// covered pixels are the set bits, and when every shape drawn has one ink their bytes are that ink and 1.
class CoverageRow {
 public:
  // Bits read a word at a time: eight bytes past the last pixel's byte.
  static constexpr uint32_t kWordSlack = 8;
  // Bits a word read at any bit position holds whole: 64 less the 7 bits it may start into its first byte.
  static constexpr uint32_t kWindowBits = 57;

  CoverageRow(uint32_t sx0, uint64_t end, uint64_t pixels)
      : sx0_(sx0), end_(uint32_t(end)), bytes_(uint32_t(pixels / 8) + 1 + kWordSlack) {
    bits_.setSize(bytes_, bytes_);
    std::memset(bits_.getBuffer(), 0, bytes_);
  }
  const uint8_t* bits() const { return bits_.getBuffer(); }
  // The 57 bits from pixel q on, in the top bits of the answer.
  uint64_t window(uint64_t q) const { return loadBits(bits_.getBuffer() + size_t(q >> 3)) << (q & 7); }

  // Tells render that every shape of the page has this colour, so that no shape's colour is read per row.
  void setOneColour(Orvane::DjVu::Color colour) {
    oneColour_ = true;
    colour_ = colour;
  }

  // Sets the bits of page row r's shape pixels and, while every shape drawn has one ink, answers Uniform with
  // that ink in ink (None when no pixel was drawn); at the first shape of another ink it stops with Mixed.
  template <class K>
  RowInk render(uint32_t r, const MaskPage& page, uint8_t ink[3]) {
    static_assert(!K::kForeground && K::kChroma == 0, "bit rows hold shape inks over a fill of 0");
    if (r >= page.height) return RowInk::None;
    uint8_t* dst = bits_.getBuffer();
    std::memset(dst, 0, bytes_);
    uint64_t drawn = 0;
    if (oneColour_) {
      forEachShapeInRow(page, r, sx0_, end_, [&](const RenderEntry& s, uint32_t c0, uint32_t c1) {
        drawn |= orShapeRow(dst, c0 - sx0_, s.row(r - s.y), s.rowBytes, c0 - s.x, c1 - c0);
        return true;
      });
      if (!drawn) return RowInk::None;
      ink[0] = ink[1] = ink[2] = 0;
      K::inkOf(colour_, ink);
      return RowInk::Uniform;
    }
    bool first = true;
    Orvane::DjVu::Color colour = 0;  // of the shapes so far, whose ink is ink
    const bool oneInk = forEachShapeInRow(page, r, sx0_, end_, [&](const RenderEntry& s, uint32_t c0, uint32_t c1) {
      const Orvane::DjVu::Color c = s.shape->getColor();
      if (first || c != colour) {
        uint8_t own[3] = {0, 0, 0};
        K::inkOf(c, own);
        if (first) {
          std::memcpy(ink, own, 3);
          first = false;
        } else if (std::memcmp(ink, own, size_t(K::kChannels)) != 0) {
          return false;
        }
        colour = c;
      }
      drawn |= orShapeRow(dst, c0 - sx0_, s.row(r - s.y), s.rowBytes, c0 - s.x, c1 - c0);
      return true;
    });
    if (!oneInk) return RowInk::Mixed;
    return drawn ? RowInk::Uniform : RowInk::None;
  }

  // ORs `count` bits of a shape row (rowBytes bytes) from its column `from` into dst from bit `at`, 56 at a
  // time; answers the bits ORed, all together.
  static uint64_t orShapeRow(uint8_t* dst, uint32_t at, const uint8_t* row, uint32_t rowBytes, uint32_t from,
                             uint32_t count) {
    constexpr uint32_t kChunk = 56;  // a chunk and its shift into dst's first byte fit one word
    uint64_t all = 0;
    for (uint32_t done = 0; done < count; done += kChunk) {
      const uint32_t m = count - done < kChunk ? count - done : kChunk;
      const uint32_t src = from + done, byte = src >> 3;
      uint64_t w;
      if (byte + 8 <= rowBytes) {
        w = loadBits(row + byte);
      } else {  // the last bytes of the row: no read past it
        uint8_t tail[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(tail, row + byte, rowBytes - byte);
        w = loadBits(tail);
      }
      w = (w << (src & 7)) & (~uint64_t(0) << (64 - m));
      if (!w) continue;
      all |= w;
      const uint32_t d = at + done;
      uint8_t* p = dst + (d >> 3);
      storeBits(p, loadBits(p) | (w >> (d & 7)));
    }
    return all;
  }

 private:
  uint32_t sx0_, end_, bytes_;
  Orvane::ByteArray bits_;
  bool oneColour_ = false;
  Orvane::DjVu::Color colour_ = 0;
};

// Page rows [sx0, end) of a page whose shapes all have one ink, drawn as bit rows (as CoverageRow's) a band of
// rows at a time: each shape's rows in the band are ORed in one after another, so that its bitmap is read in
// order, and each row of the band notes whether it got ink. Rows are asked for in increasing order.
class CoverageBand {
 public:
  static constexpr uint32_t kRows = 32;

  CoverageBand(uint32_t sx0, uint64_t end, uint64_t pixels, const RenderShapes& shapes, uint32_t pageHeight)
      : sx0_(sx0),
        end_(uint32_t(end)),
        pageHeight_(pageHeight),
        rowBytes_(uint32_t(pixels / 8) + 1),
        shapes_(shapes),
        active_(0, 64) {
    const uint64_t bytes = uint64_t(rowBytes_) * kRows + CoverageRow::kWordSlack;
    if (bytes >= Orvane::_Orv_Internal_NS_array::kMaxBlockBytes) {
      ORV_THROW(kFunction, Orvane::errOperationFailed, "Mask render: band rows reach 2GB");
    }
    bits_.setSize(uint32_t(bytes), uint32_t(bytes));
    std::memset(bits_.getBuffer(), 0, size_t(bytes));
  }

  // The bits of page row r (readable 8 bytes past its last pixel's byte), or null when it has no ink.
  const uint8_t* row(uint32_t r) {
    if (r >= pageHeight_) return nullptr;
    if (r < first_ || r >= first_ + kRows) draw(r);
    return ink_[r - first_] ? bits_.getBuffer() + size_t(r - first_) * rowBytes_ : nullptr;
  }

 private:
  // Draws the band of rows from r on.
  void draw(uint32_t r) {
    first_ = r;
    const uint32_t last = r + kRows < pageHeight_ ? r + kRows : pageHeight_;
    std::memset(bits_.getBuffer(), 0, size_t(rowBytes_) * kRows);
    std::memset(ink_, 0, sizeof(ink_));
    // Shapes reaching into the band: those still active, then those starting above its end.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < active_.getSize(); ++i) {
      if (shapes_[active_[i]].y + shapes_[active_[i]].height > r) active_[kept++] = active_[i];
    }
    active_.resize(kept);
    for (; next_ < shapes_.getSize() && shapes_[next_].y < last; ++next_) {
      if (shapes_[next_].y + shapes_[next_].height > r) active_.add(next_);
    }
    uint8_t* band = bits_.getBuffer();
    for (uint32_t i = 0; i < active_.getSize(); ++i) {
      const RenderShape& s = shapes_[active_[i]];
      if (s.x >= end_ || s.right <= sx0_) continue;
      const uint32_t c0 = s.x > sx0_ ? s.x : sx0_, c1 = s.right < end_ ? s.right : end_;
      if (c0 >= c1) continue;
      const uint32_t y0 = s.y > r ? s.y : r, y1 = s.y + s.height < last ? s.y + s.height : last;
      for (uint32_t y = y0; y < y1; ++y) {
        const uint64_t any = CoverageRow::orShapeRow(band + size_t(y - r) * rowBytes_, c0 - sx0_, s.row(y - s.y),
                                                     s.rowBytes, c0 - s.x, c1 - c0);
        ink_[y - r] |= any != 0;
      }
    }
  }

  uint32_t sx0_, end_, pageHeight_, rowBytes_;
  const RenderShapes& shapes_;
  Orvane::SimpleArray<uint32_t> active_;  // shapes reaching into the band drawn last
  uint32_t next_ = 0;                     // the first shape not yet active
  uint32_t first_ = UINT32_MAX;           // the band's first row
  bool ink_[kRows] = {};
  Orvane::ByteArray bits_;
};

// Number of set bits of x.
inline uint32_t countBits(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return uint32_t((x * 0x0101010101010101u) >> 56);
}

// The horizontal filter by output column, for sums over bit rows: the span of pixels a column weighs, from
// `first` on, with their weights in pixel order (0 where a pixel inside the span weighs nothing). A span is
// a head and a tail of other weights around a middle of weights of exactly 1, whose pixels may be counted
// instead of summed one by one: adding 1 for each covered middle pixel gives the same float whatever their
// places, so the sum after the middle is a table entry for the head's covered pixels and the middle's count.
// The tail's weights are then added, times 1 or 0 (which adds +0 and leaves the sum as it is).
class ColumnSpans {
 public:
  // The head: the weights before the first 1, or all of them when there is none (at most 4); the tail:
  // those after the last 1 (at most 2).
  static constexpr uint32_t kMaxHead = 4, kMaxTail = 2;
  struct Span {
    uint32_t first;
    uint32_t count;
    uint32_t weights;     // index of the first pixel's weight
    uint32_t sums;        // index of the span's table: head pattern × stride + middle count
    uint32_t stride;      // middle pixels + 1
    uint8_t head, tail;
    uint64_t middleMask;  // of the span's pattern, its first pixel at bit count - 1
    float tailWeight[kMaxTail];  // of the tail's first and second pixel, 0 past the tail
  };

  ColumnSpans(const ColumnWeights* w, uint32_t columns, uint64_t pixels, bool tent)
      : spans_(columns, columns), after_(uint32_t(pixels) + 1, uint32_t(pixels) + 1) {
    for (uint32_t k = 0; k < columns; ++k) spans_[k] = Span{};
    // Shares come column by column, each column's in pixel order.
    ShareMap::forEachShare(w, columns, tent, [this](uint64_t p, uint32_t k, float weight) {
      Span& s = spans_[k];
      if (s.count == 0) s.first = uint32_t(p), s.weights = weights_.getSize();
      for (; s.first + s.count < p; ++s.count) weights_.add(0.0f);
      weights_.add(weight);
      ++s.count;
    });
    uint32_t end = 0, k = 0;
    for (uint32_t j = 0; j < columns; ++j) {
      Span& s = spans_[j];
      if (s.count == 0) s.first = end;  // an empty span ends where the one before it does
      end = s.first + s.count;
      splitSpan(s);
    }
    // Spans start and end in non-decreasing pixel order.
    for (uint32_t p = 0; p <= uint32_t(pixels); ++p) {
      while (k < columns && spans_[k].first + spans_[k].count <= p) ++k;
      after_[p] = k;
    }
  }
  const Span& span(uint32_t k) const { return spans_[k]; }
  const float* weights(const Span& s) const { return weights_.getBuffer() + s.weights; }
  // The sum of a span's covered head pixels (as bits, the first highest) and n covered middle pixels.
  float middleSum(const Span& s, uint32_t head, uint32_t n) const { return sums_[s.sums + head * s.stride + n]; }
  // The first column whose span ends after pixel p.
  uint32_t columnAfter(uint64_t p) const { return after_[uint32_t(p)]; }

 private:
  // Splits the span and fills its table: for every head pattern, the head's sum plus 1 added n times.
  void splitSpan(Span& s) {
    const float* w = weights_.getBuffer() + s.weights;
    uint32_t head = 0, tail = 0;
    while (head < s.count && w[head] != 1.0f) ++head;
    if (head < s.count) {
      while (w[s.count - 1 - tail] != 1.0f) ++tail;
    }
    if (head > kMaxHead || tail > kMaxTail) {
      ORV_THROW(kFunction, Orvane::errOperationFailed, "Mask render: a column's filter has no such form");
    }
    const uint32_t middle = s.count - head - tail;
    s.head = uint8_t(head);
    s.tail = uint8_t(tail);
    s.stride = middle + 1;
    s.middleMask = middle < 64 ? ((uint64_t(1) << middle) - 1) << tail : 0;
    for (uint32_t i = 0; i < tail; ++i) s.tailWeight[i] = w[s.count - tail + i];
    s.sums = sums_.getSize();
    for (uint32_t pattern = 0; pattern < (1u << head); ++pattern) {
      float sum = 0.0f;
      for (uint32_t i = 0; i < head; ++i) {
        if (pattern & (1u << (head - 1 - i))) sum += w[i];
      }
      sums_.add(sum);
      for (uint32_t n = 0; n < middle; ++n) sums_.add(sum += 1.0f);
    }
  }

  Orvane::SimpleArray<Span> spans_;
  Orvane::SimpleArray<float> weights_;
  Orvane::SimpleArray<float> sums_;
  Orvane::SimpleArray<uint32_t> after_;
};

// The coverage sum of a span whose pixels fit one window b of the coverage row taken at its first pixel.
inline float coverOfSpan(const ColumnSpans& spans, const ColumnSpans::Span& s, uint64_t b) {
  const uint64_t bits = b >> (64 - s.count);
  const uint32_t head = uint32_t(bits >> (s.count - s.head));
  float cover = spans.middleSum(s, head, countBits(bits & s.middleMask));
  // The tail's pixels are the low bits: the first at bit 1 when there are two.
  if (s.tail == 2) {
    cover += float(uint32_t(bits >> 1) & 1) * s.tailWeight[0];
    cover += float(uint32_t(bits) & 1) * s.tailWeight[1];
  } else if (s.tail == 1) {
    cover += float(uint32_t(bits) & 1) * s.tailWeight[0];
  }
  return cover;
}

// The coverage sum of a span longer than one window of the coverage row.
inline float coverOfLongSpan(const CoverageRow& row, const ColumnSpans& spans, const ColumnSpans::Span& s) {
  constexpr uint32_t kWindow = CoverageRow::kWindowBits;
  const uint32_t middle = s.stride - 1;
  const uint32_t head = s.head ? uint32_t(row.window(s.first) >> (64 - s.head)) : 0;
  uint32_t n = 0;
  for (uint32_t done = 0; done < middle; done += kWindow) {
    const uint32_t m = middle - done < kWindow ? middle - done : kWindow;
    n += countBits(row.window(uint64_t(s.first) + s.head + done) >> (64 - m));
  }
  float cover = spans.middleSum(s, head, n);
  if (s.tail) {
    const uint32_t tail = uint32_t(row.window(uint64_t(s.first) + s.count - s.tail) >> (64 - s.tail));
    for (uint32_t i = 0; i < s.tail; ++i) cover += float((tail >> (s.tail - 1 - i)) & 1) * s.tailWeight[i];
  }
  return cover;
}

// The channel sums of one span of a bit row drawn in an ink other than 0 (v its channels as floats): each
// covered pixel's weight times the ink, in pixel order.
template <int Channels>
void inkOfSpan(float* o, const CoverageRow& row, const float* w, const ColumnSpans::Span& s, const float* v) {
  constexpr uint32_t kWindow = CoverageRow::kWindowBits;
  float sum[Channels] = {};
  for (uint32_t done = 0; done < s.count; done += kWindow, w += kWindow) {
    const uint32_t m = s.count - done < kWindow ? s.count - done : kWindow;
    uint64_t bits = row.window(uint64_t(s.first) + done) & (~uint64_t(0) << (64 - m));
    while (bits) {
      const int j = __builtin_clzll(bits);
      bits &= ~(uint64_t(1) << (63 - j));
      for (int ch = 0; ch < Channels; ++ch) sum[ch] += w[j] * v[ch];
    }
  }
  for (int ch = 0; ch < Channels; ++ch) o[ch] = sum[ch];
}

// Sums of one bit row (`pixels` pixels of the coverage row) into `columns` output columns of TS floats, the
// channels then the coverage: what accumulateRowT gives for the temporary row of those bits drawn in `ink`
// and 1, a column's sums being its weights times its covered pixels taken left to right.
template <int TS>
void accumulateBitsT(float* out, const CoverageRow& row, uint64_t pixels, uint32_t columns, const ColumnSpans& spans,
                     const uint8_t* ink) {
  constexpr int kChannels = TS - 1;
  constexpr uint32_t kWindow = CoverageRow::kWindowBits;
  std::memset(out, 0, size_t(columns) * TS * sizeof(float));
  float v[kChannels];
  bool inked = false;  // black ink adds +0 to every channel sum
  for (int ch = 0; ch < kChannels; ++ch) v[ch] = float(ink[ch]), inked |= ink[ch] != 0;
  uint32_t k = 0;
  while (k < columns) {
    const ColumnSpans::Span& s = spans.span(k);
    // Columns up to the next set pixel have no ink.
    uint64_t q = s.first;
    uint64_t b = row.window(q);
    while (!b) {
      q += kWindow;
      if (q >= pixels) return;
      b = row.window(q);
    }
    const uint64_t p = q + uint64_t(__builtin_clzll(b));
    if (p >= uint64_t(s.first) + s.count) {
      const uint32_t next = spans.columnAfter(p);
      k = next > k ? next : k + 1;
      continue;
    }
    float* o = out + size_t(k) * TS;
    // A span within one window has its set pixel in the first: q is s.first.
    o[kChannels] = s.count <= kWindow ? coverOfSpan(spans, s, b) : coverOfLongSpan(row, spans, s);
    if (inked) inkOfSpan<kChannels>(o, row, spans.weights(s), s, v);
    ++k;
  }
}

// The horizontal filter of a shrink by groups of four output columns (BitGroup), for sums over bit rows: each
// column's weights in pixel order from its first pixel of non-zero weight, 0 where a pixel inside weighs
// nothing. `fits` tells whether every group takes that form; wider filters sum their bit rows by ColumnSpans.
class BitGroups {
 public:
  static constexpr uint32_t kMaxGroupPixels = CoverageRow::kWindowBits, kMaxColumnPixels = 32;

  BitGroups(const ColumnWeights* w, uint32_t columns, bool tent)
      : groups_((columns + 3) / 4, (columns + 3) / 4), scratch_((columns + 3) / 4, (columns + 3) / 4) {
    constexpr uint32_t kNone = UINT32_MAX;
    Orvane::SimpleArray<uint32_t> first(columns, columns), end(columns, columns);
    for (uint32_t k = 0; k < columns; ++k) first[k] = kNone, end[k] = 0;
    ShareMap::forEachShare(w, columns, tent, [&](uint64_t p, uint32_t k, float) {
      if (first[k] == kNone) first[k] = uint32_t(p);
      end[k] = uint32_t(p) + 1;
    });
    uint32_t rows = 0;
    for (uint32_t g = 0; g < groups_.getSize(); ++g) {
      BitGroup& gr = groups_[g];
      gr = BitGroup{};
      uint32_t base = kNone;
      for (uint32_t k = 4 * g; k < 4 * g + 4 && k < columns; ++k) base = first[k] < base ? first[k] : base;
      if (base == kNone) continue;  // no weights: never any ink
      uint32_t span = 0, positions = 0;
      for (uint32_t j = 0; j < 4 && 4 * g + j < columns; ++j) {
        const uint32_t k = 4 * g + j;
        if (first[k] == kNone) continue;
        gr.offset[j] = uint8_t(first[k] - base < 255 ? first[k] - base : 255);
        span = end[k] - base > span ? end[k] - base : span;
        positions = end[k] - first[k] > positions ? end[k] - first[k] : positions;
      }
      if (span > kMaxGroupPixels || positions > kMaxColumnPixels) {
        fits_ = false;
        return;
      }
      gr.first = base;
      gr.weights = rows;
      gr.positions = uint8_t(positions);
      gr.mask = ~uint64_t(0) << (64 - span);
      rows += positions;
    }
    table_.emplace(1, uint64_t(rows) * 4, kFunction, "Mask render");
    float* table = table_->row(0);
    ShareMap::forEachShare(w, columns, tent, [&](uint64_t p, uint32_t k, float weight) {
      const BitGroup& gr = groups_[k / 4];
      table[(size_t(gr.weights) + (p - first[k])) * 4 + k % 4] = weight;
    });
  }
  bool fits() const { return fits_; }
  const BitGroup* groups() const { return groups_.getBuffer(); }
  uint32_t count() const { return groups_.getSize(); }
  const float* table() { return table_->row(0); }
  // Room for a row's group numbers.
  uint32_t* scratch() { return scratch_.getBuffer(); }

 private:
  Orvane::SimpleArray<BitGroup> groups_;
  Orvane::SimpleArray<uint32_t> scratch_;
  std::optional<FloatRows> table_;
  bool fits_ = true;
};

// The vertical filter of one shrink, planned before any row is drawn: for every page row that the tile's
// footprints reach, the output rows it weighs in with their weights (in output row order), so that each page
// row is drawn and summed once and added to every output row that needs it. The output rows of the plan are
// the tile's rows up to the first whose footprint reaches the last page row, which (when there is one) takes
// the last-row branch from page row lastRow alone. Output rows are counted from the tile's first.
class RowPlan {
 public:
  struct Share {
    uint32_t out;
    float weight;
  };

  RowPlan(uint32_t y, uint32_t height, uint32_t pageHeight, float scaleY, bool tent) {
    struct Entry {
      uint32_t row, out;
      float weight;
    };
    Orvane::SimpleArray<Entry> entries;
    const auto boundary = [scaleY](uint32_t t) {
      const float b = float(t) * scaleY;
      const uint32_t r = uint32_t(b);
      return std::pair<uint32_t, float>(r, b - float(r));
    };
    auto [U, f0] = boundary(y);
    first_ = U;
    for (uint32_t k = 0; k < height; ++k) {
      const auto [E, f1] = boundary(y + k + 1);
      if (uint64_t(U) + 1 >= pageHeight || uint64_t(E) + 1 >= pageHeight) {
        hasLast_ = true;
        lastOut_ = k;
        lastRow_ = U;
        break;
      }
      const auto put = [&](uint32_t r, float weight) { entries.add(Entry{r, k, weight}); };
      if (tent) {
        const ColumnWeights w = tentWeights(f0, f1, int32_t(E - U));
        put(U, w.w0);
        put(U + 1, w.w1);
        if (E == U + 1) {
          put(E + 1, w.w2);
        } else if (E > U + 1) {
          for (uint32_t r = U + 2; r < E; ++r) put(r, 1.0f);
          put(E, w.w2);
          put(E + 1, w.w3);
        }
      } else if (E == U) {
        put(U, f1 - f0);
      } else {
        put(U, 1.0f - f0);
        for (uint32_t r = U + 1; r < E; ++r) put(r, 1.0f);
        put(E, f1);
      }
      outs_ = k + 1;
      U = E;
      f0 = f1;
    }
    end_ = first_ + 1;
    if (hasLast_ && lastRow_ + 1 > end_) end_ = lastRow_ + 1;
    for (const Entry& e : entries) end_ = e.row + 1 > end_ ? e.row + 1 : end_;
    // Shares by page row, each row's in output row order (the entries come by output row).
    const uint32_t rows = end_ - first_;
    start_.setSize(rows + 1, rows + 1);
    std::memset(start_.getBuffer(), 0, size_t(rows + 1) * sizeof(uint32_t));
    for (const Entry& e : entries) ++start_[e.row - first_ + 1];
    for (uint32_t i = 1; i <= rows; ++i) start_[i] += start_[i - 1];
    shares_.setSize(entries.getSize(), entries.getSize());
    Orvane::SimpleArray<uint32_t> next(start_);
    for (const Entry& e : entries) shares_[next[e.row - first_]++] = Share{e.out, e.weight};
    // Each output row's first and last page row, both non-decreasing from row to row.
    rowsOf_.setSize(outs_, outs_);
    for (uint32_t k = 0; k < outs_; ++k) rowsOf_[k] = {UINT32_MAX, 0};
    for (const Entry& e : entries) {
      auto& span = rowsOf_[e.out];
      span.first = e.row < span.first ? e.row : span.first;
      span.second = e.row > span.second ? e.row : span.second;
    }
    // Accumulators needed at once: the output rows open when each one opens.
    slots_ = 1;
    for (uint32_t k = 0, oldest = 0; k < outs_; ++k) {
      while (rowsOf_[oldest].second < rowsOf_[k].first) ++oldest;
      slots_ = k - oldest + 1 > slots_ ? k - oldest + 1 : slots_;
    }
  }

  // Page rows [first, end) are drawn.
  uint32_t first() const { return first_; }
  uint32_t end() const { return end_; }
  const Share* begin(uint32_t r) const { return shares_.getBuffer() + start_[r - first_]; }
  const Share* end(uint32_t r) const { return shares_.getBuffer() + start_[r - first_ + 1]; }
  // Output rows filtered in full, and the page rows each one weighs.
  uint32_t outs() const { return outs_; }
  uint32_t firstRowOf(uint32_t out) const { return rowsOf_[out].first; }
  uint32_t lastRowOf(uint32_t out) const { return rowsOf_[out].second; }
  // Accumulator rows enough for the output rows open at any page row (output row k takes k mod slots).
  uint32_t slots() const { return slots_; }
  bool hasLast() const { return hasLast_; }
  uint32_t lastOut() const { return lastOut_; }
  uint32_t lastRow() const { return lastRow_; }

 private:
  uint32_t first_ = 0, end_ = 0, outs_ = 0, slots_ = 1;
  bool hasLast_ = false;
  uint32_t lastOut_ = 0, lastRow_ = 0;
  Orvane::SimpleArray<uint32_t> start_;
  Orvane::SimpleArray<Share> shares_;
  Orvane::SimpleArray<std::pair<uint32_t, uint32_t>> rowsOf_;
};

// The row operations of one build with the mask renderer's own row kernels.
struct PlainMaskOps : PlainRowOps {
  static void writeGreyOver(uint8_t* out, const float* s, uint32_t n, float area) { writeGreyOverRow(out, s, n, area); }
  template <int TS>
  static void addBits(const BitRowTargets& to, const uint8_t* bits, const BitGroup* g, uint32_t n, const float* table,
                      const uint8_t* ink, uint32_t* inked) {
    addBitRow<TS>(to, bits, g, n, table, ink, inked);
  }
};
#if defined(__SSE2__)
struct Sse2MaskOps : Sse2RowOps {
  static void writeGreyOver(uint8_t* out, const float* s, uint32_t n, float area) {
    writeGreyOverRowSSE2(out, s, n, area);
  }
  template <int TS>
  static void addBits(const BitRowTargets& to, const uint8_t* bits, const BitGroup* g, uint32_t n, const float* table,
                      const uint8_t* ink, uint32_t* inked) {
    addBitRowSSE2<TS>(to, bits, g, n, table, ink, inked);
  }
};
#endif

// One shrink, box or tent: every page row of the plan is drawn once, summed horizontally and added, times its
// weights, to the accumulators of the output rows it weighs in; an output row is written when its last page
// row has been added. Adding a row to an accumulator that starts at 0 is the same, float for float, as scaling
// the first row into it and adding the others; a row without ink adds nothing (with a chroma fill, the fill's
// sums), and an output row none of whose rows has ink is written as a row without ink.
template <class V, bool Tent, class Ops>
class Shrinker {
 public:
  static constexpr int TS = V::kTempSize;
  static constexpr bool kChromaFill = V::kChroma != 0;
  // Rows drawn in one shape ink are summed from their bits.
  static constexpr bool kBitRows = !V::Temp::kForeground && !kChromaFill;

  Shrinker(const MaskTile& t, const MaskPage& page)
      : t_(t),
        page_(page),
        scaleX_(float(page.width) / float(t.targetWidth)),
        scaleY_(float(page.height) / float(t.targetHeight)),
        area_(scaleX_ * scaleY_),
        temp_(1, uint32_t(float(t.x) * scaleX_), uint64_t(float(t.x + t.width) * scaleX_) + 2),
        weights_(columnWeights(t, scaleX_)),
        shares_(weights_.getBuffer(), t.width, temp_.pixels(), Tent),
        plan_(t.y, t.height, page.height, scaleY_, Tent),
        // The accumulators, then the row sums, the fill's sums and the last-row branch's sums; four columns for
        // every group of the bit rows.
        sums_(plan_.slots() + 3, uint64_t((t.width + 3) & ~3u) * TS, kFunction, "Mask render"),
        ink_(plan_.slots(), plan_.slots()) {
    if constexpr (kChromaFill) {
      temp_.fill(0);
      accumulate(sums_.row(fillRow()));
    }
    if constexpr (kBitRows) {
      const uint32_t sx0 = uint32_t(float(t.x) * scaleX_);
      cover_.emplace(sx0, uint64_t(float(t.x + t.width) * scaleX_) + 2, temp_.pixels());
      // One colour for all shapes: no row reads a shape's colour, and with the grouped sums rows are drawn by bands.
      bool one = page.shapes && page.shapes->getSize() > 0;
      const Orvane::DjVu::Color colour = one ? (*page.shapes)[0]->getColor() : 0;
      for (uint32_t i = 1; one && i < page.shapes->getSize(); ++i) one = (*page.shapes)[i]->getColor() == colour;
      if (one) cover_->setOneColour(colour);
      groups_.emplace(weights_.getBuffer(), t.width, Tent);
      if (!groups_->fits()) {
        groups_.reset();
        spans_.emplace(weights_.getBuffer(), t.width, temp_.pixels(), Tent);
      } else if (one && page.byY) {
        band_.emplace(sx0, uint64_t(float(t.x + t.width) * scaleX_) + 2, temp_.pixels(), *page.byY, page.height);
        V::Temp::inkOf(colour, drawnInk_);
      }
    }
  }

  void run() {
    const RowPlan& plan = plan_;
    constexpr uint32_t kMaxTargets = 8;
    float* rows[kMaxTargets];
    float weights[kMaxTargets];
    uint32_t opened = 0, closed = 0;
    for (uint32_t r = plan.first(); r < plan.end(); ++r) {
      for (; opened < plan.outs() && plan.firstRowOf(opened) == r; ++opened) {
        std::memset(acc(opened), 0, size_t(sums_.padded()) * sizeof(float));
        ink_[opened % plan.slots()] = false;
      }
      const bool last = plan.hasLast() && plan.lastRow() == r;
      const RowPlan::Share* s = plan.begin(r);
      const RowPlan::Share* const e = plan.end(r);
      // Targets a batch at a time (a page row weighs in at most a few output rows, a batch at most).
      bool rowInk = false;
      do {
        uint32_t n = 0;
        for (; s != e && n < kMaxTargets - 1; ++s, ++n) rows[n] = acc(s->out), weights[n] = s->weight;
        const bool withLast = last && s == e;
        const uint32_t shared = n;
        if (withLast) rows[n] = sums_.row(lastRow()), weights[n] = 1.0f, ++n;
        rowInk = addRow(r, rows, weights, n, shared);
      } while (s != e);
      for (const RowPlan::Share* i = plan.begin(r); i != e; ++i) ink_[i->out % plan.slots()] |= rowInk;
      if (last) lastInk_ = rowInk;
      for (; closed < opened && plan.lastRowOf(closed) == r; ++closed) {
        if (ink_[closed % plan.slots()]) {
          writeRow(t_.y + closed, acc(closed));
        } else {
          writeBlankRow(t_.y + closed);
        }
      }
    }
    if (plan.hasLast()) writeLastRows(t_.y + plan.lastOut(), sums_.row(lastRow()), lastInk_);
  }

 private:
  uint32_t sumsRow() const { return plan_.slots(); }
  uint32_t fillRow() const { return plan_.slots() + 1; }
  uint32_t lastRow() const { return plan_.slots() + 2; }
  float* acc(uint32_t out) { return sums_.row(out % plan_.slots()); }

  // Draws page row r (once, however many batches of targets it has) and adds its sums times weights[i] to
  // rows[i]; when it has no ink, the first `shared` targets get the fill's sums (chroma fill) and the others
  // nothing. Answers whether it has ink.
  bool addRow(uint32_t r, float* const* rows, const float* weights, uint32_t n, uint32_t shared) {
    if (r != drawnRow_) {
      drawnRow_ = r;
      drawRow(r);
    }
    if (drawn_ == Drawn::Bits) {
      Ops::template addBits<TS>(BitRowTargets{rows, weights, n}, drawnBits_, groups_->groups(), groups_->count(),
                                groups_->table(), drawnInk_, groups_->scratch());
    } else if (drawn_ == Drawn::Sums) {
      addSums(sums_.row(sumsRow()), rows, weights, n);
    } else if (kChromaFill) {
      addSums(sums_.row(fillRow()), rows, weights, shared);
    }
    return drawn_ != Drawn::None;
  }
  void addSums(const float* src, float* const* rows, const float* weights, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      if (weights[i] == 1.0f) {
        Ops::add(rows[i], src, sums_.padded());
      } else {
        Ops::addScaled(rows[i], src, sums_.padded(), weights[i]);
      }
    }
  }

  // How the drawn row's sums are had: none (no ink), from its bits, or in the row sums.
  enum class Drawn { None, Bits, Sums };
  void drawRow(uint32_t r) {
    if constexpr (kBitRows) {
      if (band_) {
        drawnBits_ = band_->row(r);
        drawn_ = drawnBits_ ? Drawn::Bits : Drawn::None;
        return;
      }
      const RowInk drawn = cover_->template render<typename V::Temp>(r, page_, drawnInk_);
      drawnBits_ = cover_->bits();
      if (drawn == RowInk::None) {
        drawn_ = Drawn::None;
        return;
      }
      if (drawn == RowInk::Uniform) {
        if (groups_) {
          drawn_ = Drawn::Bits;
        } else {
          accumulateBitsT<TS>(sums_.row(sumsRow()), *cover_, temp_.pixels(), t_.width, *spans_, drawnInk_);
          drawn_ = Drawn::Sums;
        }
        return;
      }
    }
    if (temp_.render(0, r, page_)) {
      accumulate(sums_.row(sumsRow()));
      drawn_ = Drawn::Sums;
    } else {
      drawn_ = Drawn::None;
    }
  }

  // Writes output row ty from its accumulator, normalised by the area.
  void writeRow(uint32_t ty, const float* s) {
    uint8_t* out = outRow(t_, ty);
    if constexpr (V::kChannels == 1 && !V::kAlpha) {
      Ops::writeGreyOver(out, s, t_.width, area_);
    } else {
      for (uint32_t k = 0; k < t_.width; ++k, s += TS, out += V::kOutSize) writePixel(out, s, area_);
    }
  }
  // An output row whose footprint holds no ink: over leaves it, alpha writes fill with alpha 0.
  void writeBlankRow(uint32_t ty) {
    if constexpr (V::kAlpha) {
      uint8_t* out = outRow(t_, ty);
      for (uint32_t k = 0; k < t_.width; ++k, out += V::kOutSize) writeFill<V>(out);
    }
  }

  // The last-row branch: output row ty from the sums s of page row U alone (ink telling whether it has any),
  // normalised by scaleX; the remaining rows of the tile copy it.
  void writeLastRows(uint32_t ty, const float* s, bool ink) {
    uint8_t* first = outRow(t_, ty);
    if (!ink) {
      if constexpr (!V::kAlpha) return;
      writeBlankRow(ty);
    } else {
      uint8_t* out = first;
      for (uint32_t k = 0; k < t_.width; ++k, s += TS, out += V::kOutSize) {
        if constexpr (V::kAlpha) {
          writePixel(out, s, scaleX_);
        } else {
          writeLastPixel(out, s, scaleX_);
        }
      }
    }
    const size_t bytes = size_t(t_.width) * size_t(V::kOutSize);
    for (uint32_t r = ty + 1; r < t_.y + t_.height; ++r) std::memcpy(outRow(t_, r), first, bytes);
  }

  // The filter weights of the tile's columns from their shrink map.
  static Orvane::SimpleArray<ColumnWeights> columnWeights(const MaskTile& t, float scaleX) {
    Orvane::SimpleArray<SHRINK_MAP, 1> map;
    buildShrinkMap(map, t.x, t.x + t.width, scaleX);
    Orvane::SimpleArray<ColumnWeights> weights(t.width, t.width);
    for (uint32_t k = 0; k < t.width; ++k) {
      const float f0 = map[k].fraction, f1 = map[k + 1].fraction;
      weights[k] = Tent ? tentWeights(f0, f1, map[k].count) : boxWeights(f0, f1, map[k].count);
    }
    return weights;
  }
  void accumulate(float* out) { accumulateRowT<TS>(out, temp_.row(0), temp_.pixels(), t_.width, shares_); }
  // Sums s (channels, then coverage) over a footprint of weight w.
  static void writePixel(uint8_t* out, const float* s, float w) {
    const float c = s[V::kChannels];
    if constexpr (V::kAlpha) {
      if (c == 0.0f) return writeFill<V>(out);
      for (int ch = 0; ch < V::kChannels; ++ch) out[ch] = uint8_t(int32_t(clamp255(s[ch] / w)));
      out[V::kChannels] = uint8_t(int32_t(clamp255(255.0f * c / w)));
    } else {
      if (c == 0.0f) return;
      for (int ch = 0; ch < V::kChannels; ++ch) {
        const float sp = ch > 0 && kChromaFill ? s[ch] - 128.0f * (w - c) : s[ch];
        const int32_t q = out[ch];
        out[ch] = uint8_t(q + int32_t((sp - c * float(q)) / w));
      }
    }
  }

  // Over output of the last-row branch: trunc(S' / w + q × (1 − C / w)).
  static void writeLastPixel(uint8_t* out, const float* s, float w) {
    const float c = s[V::kChannels];
    if (c == 0.0f) return;
    for (int ch = 0; ch < V::kChannels; ++ch) {
      const float sp = ch > 0 && kChromaFill ? s[ch] - 128.0f * (w - c) : s[ch];
      out[ch] = uint8_t(int32_t(clamp255(sp / w + float(out[ch]) * (1.0f - c / w))));
    }
  }

  MaskTile t_;
  MaskPage page_;
  float scaleX_, scaleY_, area_;
  TempRows<V> temp_;
  Orvane::SimpleArray<ColumnWeights> weights_;
  ShareMap shares_;
  RowPlan plan_;
  FloatRows sums_;
  Orvane::SimpleArray<bool> ink_;  // per accumulator: whether a row added to it had ink
  bool lastInk_ = false;
  uint32_t drawnRow_ = UINT32_MAX;
  Drawn drawn_ = Drawn::None;
  uint8_t drawnInk_[3] = {0, 0, 0};  // the drawn row's ink, when it has one
  const uint8_t* drawnBits_ = nullptr;  // and its bits, when it is summed from them
  std::optional<CoverageRow> cover_;
  std::optional<CoverageBand> band_;
  std::optional<BitGroups> groups_;
  std::optional<ColumnSpans> spans_;
};

// Box-filtered shrink: the exact area average of the page taken as pixels of constant value.
template <class V, class Ops>
void shrinkMaskBoxT(const MaskTile& t, const MaskPage& page) {
  Shrinker<V, false, Ops>(t, page).run();
}

// Tent-filtered shrink: the exact area average of the page's linear interpolation between pixel samples.
template <class V, class Ops>
void shrinkMaskTentT(const MaskTile& t, const MaskPage& page) {
  Shrinker<V, true, Ops>(t, page).run();
}

// The size dispatcher of one variant and build.
template <class V, class Ops>
void scaleMaskT(const MaskTile& t, const MaskPage& page, bool boxFilter) {
  if (t.targetWidth == page.width && t.targetHeight == page.height) {
    copyMaskT<V>(t, page);
  } else if (t.targetWidth >= page.width || t.targetHeight >= page.height) {
    enlargeMaskT<V>(t, page);
  } else if (boxFilter) {
    shrinkMaskBoxT<V, Ops>(t, page);
  } else {
    shrinkMaskTentT<V, Ops>(t, page);
  }
}

// Variant choice by output mode, foreground image and photometric code.
template <class Ops>
void resampleMaskT(const MaskTile& t, const MaskPage& page, uint32_t photometric, bool alpha, bool box) {
  const bool fg = page.fg.pixels != nullptr;
  switch ((alpha ? 8u : 0u) + (fg ? 4u : 0u) + photometric) {
    case 2: return scaleMaskT<Variant0, Ops>(t, page, box);
    case 0: return scaleMaskT<Variant1, Ops>(t, page, box);
    case 1: return scaleMaskT<Variant2, Ops>(t, page, box);
    case 3: return scaleMaskT<Variant3, Ops>(t, page, box);
    case 4 + 2: return scaleMaskT<Variant4, Ops>(t, page, box);
    case 4 + 0:
    case 4 + 1: return scaleMaskT<Variant5, Ops>(t, page, box);
    case 4 + 3: return scaleMaskT<Variant6, Ops>(t, page, box);
    case 8 + 2: return scaleMaskT<Variant7, Ops>(t, page, box);
    case 8 + 0: return scaleMaskT<Variant8, Ops>(t, page, box);
    case 8 + 1: return scaleMaskT<Variant9, Ops>(t, page, box);
    case 8 + 3: return scaleMaskT<Variant10, Ops>(t, page, box);
    case 12 + 2: return scaleMaskT<Variant11, Ops>(t, page, box);
    case 12 + 0:
    case 12 + 1: return scaleMaskT<Variant12, Ops>(t, page, box);
    case 12 + 3: return scaleMaskT<Variant13, Ops>(t, page, box);
    default: break;
  }
}

}  // namespace maskscaling
}  // namespace _Orv_Internal_NS_
