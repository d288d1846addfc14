// The mask renderer's templates: row renderers, the 14 variants and their same-size, enlarging, box and tent
// workers. Included by the plain and the SSE2 build, which differ only in the float row operations; the
// geometry that both share is compiled once (djv_maskscaling_geometry.h).
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>

#include "djv_maskscaling.h"
#include "djv_maskscaling_geometry.h"
#include "djv_resample_rows.h"
#include "orv_error.h"

namespace _Orv_Internal_NS_ {
namespace maskscaling {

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
        columns_(pageColumns(t.x, t.width, scaleX_)),
        temp_(1, columns_.first, columns_.end),
        weights_(columnWeights(t.x, t.width, scaleX_, Tent)),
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
      cover_.emplace(columns_.first, columns_.end, temp_.pixels());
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
        band_.emplace(columns_.first, columns_.end, temp_.pixels(), *page.byY, page.height);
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
      static_assert(!V::Temp::kForeground && V::Temp::kChroma == 0, "bit rows hold shape inks over a fill of 0");
      const RowInk drawn = cover_->render(r, page_, V::Temp::inkOf, V::Temp::kChannels, drawnInk_);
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
  PageColumns columns_;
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
