// Mask-scaling geometry, the same in the plain and the SSE2 build: which page pixels each output column and row
// of a shrink weighs and with what weights, and the bit rows of one-ink page rows that the sums are taken from.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "djv_maskscaling.h"
#include "djv_resample_rows.h"
#include "orv_memory.h"

namespace _Orv_Internal_NS_ {
namespace maskscaling {

constexpr const char* kFunction = "_Orv_Internal_NS_::resampleMaskT";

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

// Horizontal weights of one output column of a shrink: the box's (first pixel, last pixel) or the tent's
// four edge weights, and the count of page pixel boundaries the column crosses.
struct ColumnWeights {
  int32_t count;
  float w0, w1, w2, w3;
};

// Box: pixel p0 weighs 1 − f0, the pixels up to the right boundary's 1, that pixel f1; a column inside one
// pixel (count 0) weighs f1 − f0.
ColumnWeights boxWeights(float f0, float f1, int32_t c);

// Tent: the integrals from L to R of the linear interpolation between samples at integer positions.
ColumnWeights tentWeights(float f0, float f1, int32_t c);

// The page columns that a shrink of the tile columns x … x + width − 1 reads, scale page pixels an output
// column: from `first`, the pixel of the tile's left boundary, to `end` (exclusive), two past the pixel of its
// right boundary; `pixels` of them.
struct PageColumns {
  uint32_t first;
  uint64_t end;
  uint64_t pixels;
};
PageColumns pageColumns(uint32_t x, uint32_t width, float scale);

// Fills map with the boundaries start … end (end − start + 1 entries, allocation unit 128) for a page
// sample step of scale: entry i − start holds boundary i's fraction and the count of page pixel boundaries
// from boundary i to i + 1 (the last entry only a fraction).
void buildShrinkMap(Orvane::SimpleArray<SHRINK_MAP, 1>& map, uint32_t start, uint32_t end, float scale);

// The filter weights of the tile columns x … x + width − 1 from their shrink map, box or tent.
Orvane::SimpleArray<ColumnWeights> columnWeights(uint32_t x, uint32_t width, float scale, bool tent);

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
  ShareMap(const ColumnWeights* w, uint32_t columns, uint64_t pixels, bool tent);
  const PixelShare* begin(uint64_t p) const { return shares_.getBuffer() + first_[uint32_t(p)]; }
  const PixelShare* end(uint64_t p) const { return shares_.getBuffer() + first_[uint32_t(p) + 1]; }

 private:
  Orvane::SimpleArray<uint32_t> first_;
  Orvane::SimpleArray<PixelShare> shares_;
};

// Sums of one temporary row of `pixels` pixels of TS bytes (from column sx0 on) into `columns` output
// columns of TS floats: each pixel adds its weighted bytes to the columns it weighs in, in pixel order, so a
// column's sum is its weights times its pixels taken left to right. Pixels whose bytes are all 0 add nothing
// and are passed eight bytes at a time; the row is readable 8 bytes past its last pixel. TS is 2 or 4.
template <int TS>
void accumulateRowT(float* out, const uint8_t* row, uint64_t pixels, uint32_t columns, const ShareMap& shares);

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

// The ink of a shape colour in a row renderer's channels (up to 3 bytes).
using InkOf = void (*)(Orvane::DjVu::Color, uint8_t*);

// Page row r's shape pixels over page columns [sx0, end) as one bit row, most significant bit first (column
// sx0 at bit 7 of byte 0), for temporary kinds whose ink comes from the shape colours over a fill of 0: the
// covered pixels are the set bits, and when every shape drawn has one ink their bytes are that ink and 1.
class CoverageRow {
 public:
  // Bits read a word at a time: eight bytes past the last pixel's byte.
  static constexpr uint32_t kWordSlack = 8;
  // Bits a word read at any bit position holds whole: 64 less the 7 bits it may start into its first byte.
  static constexpr uint32_t kWindowBits = 57;

  CoverageRow(uint32_t sx0, uint64_t end, uint64_t pixels);
  const uint8_t* bits() const { return bits_.getBuffer(); }
  // The 57 bits from pixel q on, in the top bits of the answer.
  uint64_t window(uint64_t q) const { return loadBits(bits_.getBuffer() + size_t(q >> 3)) << (q & 7); }

  // Tells render that every shape of the page has this colour, so that no shape's colour is read per row.
  void setOneColour(Orvane::DjVu::Color colour) {
    oneColour_ = true;
    colour_ = colour;
  }

  // Sets the bits of page row r's shape pixels and, while every shape drawn has one ink (inkOf of its colour,
  // compared over `channels` bytes), answers Uniform with that ink in ink (None when no pixel was drawn); at
  // the first shape of another ink it stops with Mixed.
  RowInk render(uint32_t r, const MaskPage& page, InkOf inkOf, int channels, uint8_t ink[3]);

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

  CoverageBand(uint32_t sx0, uint64_t end, uint64_t pixels, const RenderShapes& shapes, uint32_t pageHeight);

  // The bits of page row r (readable 8 bytes past its last pixel's byte), or null when it has no ink.
  const uint8_t* row(uint32_t r) {
    if (r >= pageHeight_) return nullptr;
    if (r < first_ || r >= first_ + kRows) draw(r);
    return ink_[r - first_] ? bits_.getBuffer() + size_t(r - first_) * rowBytes_ : nullptr;
  }

 private:
  // Draws the band of rows from r on.
  void draw(uint32_t r);

  uint32_t sx0_, end_, pageHeight_, rowBytes_;
  const RenderShapes& shapes_;
  Orvane::SimpleArray<uint32_t> active_;  // shapes reaching into the band drawn last
  uint32_t next_ = 0;                     // the first shape not yet active
  uint32_t first_ = UINT32_MAX;           // the band's first row
  bool ink_[kRows] = {};
  Orvane::ByteArray bits_;
};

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

  ColumnSpans(const ColumnWeights* w, uint32_t columns, uint64_t pixels, bool tent);
  const Span& span(uint32_t k) const { return spans_[k]; }
  const float* weights(const Span& s) const { return weights_.getBuffer() + s.weights; }
  // The sum of a span's covered head pixels (as bits, the first highest) and n covered middle pixels.
  float middleSum(const Span& s, uint32_t head, uint32_t n) const { return sums_[s.sums + head * s.stride + n]; }
  // The first column whose span ends after pixel p.
  uint32_t columnAfter(uint64_t p) const { return after_[uint32_t(p)]; }

 private:
  // Splits the span and fills its table: for every head pattern, the head's sum plus 1 added n times.
  void splitSpan(Span& s);

  Orvane::SimpleArray<Span> spans_;
  Orvane::SimpleArray<float> weights_;
  Orvane::SimpleArray<float> sums_;
  Orvane::SimpleArray<uint32_t> after_;
};

// Sums of one bit row (`pixels` pixels of the coverage row) into `columns` output columns of TS floats, the
// channels then the coverage: what accumulateRowT gives for the temporary row of those bits drawn in `ink`
// and 1, a column's sums being its weights times its covered pixels taken left to right. TS is 2 or 4.
template <int TS>
void accumulateBitsT(float* out, const CoverageRow& row, uint64_t pixels, uint32_t columns, const ColumnSpans& spans,
                    const uint8_t* ink);

// The horizontal filter of a shrink by groups of four output columns (BitGroup), for sums over bit rows: each
// column's weights in pixel order from its first pixel of non-zero weight, 0 where a pixel inside weighs
// nothing. `fits` tells whether every group takes that form; wider filters sum their bit rows by ColumnSpans.
class BitGroups {
 public:
  static constexpr uint32_t kMaxGroupPixels = CoverageRow::kWindowBits, kMaxColumnPixels = 32;

  BitGroups(const ColumnWeights* w, uint32_t columns, bool tent);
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

  RowPlan(uint32_t y, uint32_t height, uint32_t pageHeight, float scaleY, bool tent);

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

}  // namespace maskscaling
}  // namespace _Orv_Internal_NS_
