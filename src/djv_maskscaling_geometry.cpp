// Mask-scaling geometry: column weights and share maps, coverage rows and bands, column spans, bit groups and
// the row plan of a shrink.
#include "djv_maskscaling_geometry.h"

#include "orv_error.h"

namespace _Orv_Internal_NS_ {
namespace maskscaling {

namespace {

// Calls share(pixel, column, weight) for every non-zero weight, column by column, each in pixel order.
template <class F>
void forEachShare(const ColumnWeights* w, uint32_t columns, bool tent, F&& share) {
  // p is the page pixel, counted from 0, where column k's footprint starts. A column begins at the
  // pixel where the one before it crossed its last boundary, so neighbouring columns both weigh
  // that pixel. Example: a box column with count 2 puts 1 − f0 at p, 1 at p + 1 and f1 at p + 2,
  // and the next column starts at p + 2.
  uint64_t p = 0;
  for (uint32_t k = 0; k < columns; ++k) {
    const ColumnWeights& cw = w[k];
    const uint64_t c = uint64_t(cw.count);
    auto put = [&](uint64_t at, float weight) {
      if (weight != 0.0f) share(at, k, weight);
    };
    put(p, cw.w0);
    // Tent layouts: count 0 uses p and p + 1, and count 1 uses p … p + 2. Count c ≥ 2 uses p, p +
    // 1, 1s up to p + c − 1, then p + c and p + c + 1. A box column of count 0 has only w0, at p.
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

// ORs `count` bits of a shape row (rowBytes bytes) from its column `from` into dst from bit `at`, 56 at a
// time; answers the bits ORed, all together.
inline uint64_t orShapeRow(uint8_t* dst, uint32_t at, const uint8_t* row, uint32_t rowBytes, uint32_t from,
                           uint32_t count) {
  constexpr uint32_t kChunk = 56;  // a chunk and its shift into dst's first byte fit one word
  uint64_t all = 0;
  // Each store writes eight bytes at dst + (d >> 3), so dst must stay writable eight bytes past
  // its last pixel's byte.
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
    // The shift drops the bits of src's byte that lie before column src, and the mask keeps only
    // this chunk's m bits. Example: src = 13 and m = 3 shift by 5 and keep bits 63 to 61.
    w = (w << (src & 7)) & (~uint64_t(0) << (64 - m));
    if (!w) continue;
    all |= w;
    const uint32_t d = at + done;
    uint8_t* p = dst + (d >> 3);
    // d & 7 is at most 7 and m at most 56, so the shifted chunk still fits the word that is loaded
    // and stored.
    storeBits(p, loadBits(p) | (w >> (d & 7)));
  }
  return all;
}

// Number of set bits of x.
inline uint32_t countBits(uint64_t x) {
  // A parallel count: first pairs, then nibbles, then bytes. The multiply gathers the byte sums
  // into the top byte.
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return uint32_t((x * 0x0101010101010101u) >> 56);
}

// The coverage sum of a span whose pixels fit one window b of the coverage row taken at its first pixel.
inline float coverOfSpan(const ColumnSpans& spans, const ColumnSpans::Span& s, uint64_t b) {
  // b holds the span's pixels in its top count bits; after the shift the first pixel sits at bit
  // count − 1. Example: count 5, head 1 and tail 1 give head = bits >> 4, middleMask 0b1110 and
  // the tail at bit 0.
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
  // The middle's length comes back from stride, which is middle + 1.
  const uint32_t middle = s.stride - 1;
  // A head has at most 4 bits, so the window at the first pixel holds all of it.
  const uint32_t head = s.head ? uint32_t(row.window(s.first) >> (64 - s.head)) : 0;
  uint32_t n = 0;
  // Counts the middle's set bits 57 at a time, starting at the first pixel after the head.
  for (uint32_t done = 0; done < middle; done += kWindow) {
    const uint32_t m = middle - done < kWindow ? middle - done : kWindow;
    n += countBits(row.window(uint64_t(s.first) + s.head + done) >> (64 - m));
  }
  float cover = spans.middleSum(s, head, n);
  if (s.tail) {
    // All the tail bits come from one window placed so that it starts at the tail; bit s.tail − 1
    // − i is tail pixel i.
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
  // w moves on with done, so w[j] stays the weight of pixel s.first + done + j.
  for (uint32_t done = 0; done < s.count; done += kWindow, w += kWindow) {
    const uint32_t m = s.count - done < kWindow ? s.count - done : kWindow;
    // The mask keeps only the window's m span bits, so pixels past the span add nothing.
    uint64_t bits = row.window(uint64_t(s.first) + done) & (~uint64_t(0) << (64 - m));
    while (bits) {
      // clz finds the leftmost remaining pixel, so weights are added left to right. That is the
      // same order as accumulateRowT, which gives the same float sums.
      const int j = __builtin_clzll(bits);
      bits &= ~(uint64_t(1) << (63 - j));
      for (int ch = 0; ch < Channels; ++ch) sum[ch] += w[j] * v[ch];
    }
  }
  for (int ch = 0; ch < Channels; ++ch) o[ch] = sum[ch];
}

}  // namespace

ColumnWeights boxWeights(float f0, float f1, int32_t c) {
  // Count 0 is a column inside one page pixel: its single weight f1 − f0 goes in w0.
  if (c == 0) return {0, f1 - f0, 0, 0, 0};
  // w0 is the first pixel's weight and w1 the last boundary pixel's; forEachShare supplies the 1s
  // between them.
  return {c, 1.0f - f0, f1, 0, 0};
}

ColumnWeights tentWeights(float f0, float f1, int32_t c) {
  // The integrals are worked in double and each weight is rounded to float once.
  const double a = f0, b = f1;
  // Count 0 gives the two weights at p and p + 1, and count 1 the three at p … p + 2. Larger
  // counts give the four edge weights for p, p + 1, p + c and p + c + 1.
  if (c == 0) return {0, float((2.0 - (a + b)) * (b - a) / 2.0), float((a + b) * (b - a) / 2.0), 0, 0};
  if (c == 1) return {1, float((1.0 - a) * (1.0 - a) / 2.0), float((1.0 - a * a + b * (2.0 - b)) / 2.0),
                      float(b * b / 2.0), 0};
  return {c, float((1.0 - a) * (1.0 - a) / 2.0), float((2.0 - a * a) / 2.0), float((1.0 + b * (2.0 - b)) / 2.0),
          float(b * b / 2.0)};
}

PageColumns pageColumns(uint32_t x, uint32_t width, float scale) {
  const uint32_t first = uint32_t(float(x) * scale);
  // The + 2 covers the tent's last pixel, p + c + 1. Example: x = 10, width = 4 and scale = 2.5
  // give first 25, end 37 and pixels 12.
  const uint64_t end = uint64_t(float(x + width) * scale) + 2;
  return {first, end, end > first ? end - first : 0};
}

void buildShrinkMap(Orvane::SimpleArray<SHRINK_MAP, 1>& map, uint32_t start, uint32_t end, float scale) {
  map.setAllocationUnit(128);
  // There is one entry per boundary, so width columns need width + 1 entries; columnWeights reads
  // entry k + 1.
  map.setSize(end - start + 1, end - start + 1);
  fillShrinkMap(map.getBuffer(), start, end - start, scale, kNoShrinkEdge);
}

Orvane::SimpleArray<ColumnWeights> columnWeights(uint32_t x, uint32_t width, float scale, bool tent) {
  Orvane::SimpleArray<SHRINK_MAP, 1> map;
  buildShrinkMap(map, x, x + width, scale);
  Orvane::SimpleArray<ColumnWeights> weights(width, width);
  for (uint32_t k = 0; k < width; ++k) {
    // Column k runs from boundary k to boundary k + 1. f0 and f1 are their fractions, and count is
    // the number of page boundaries between them.
    const float f0 = map[k].fraction, f1 = map[k + 1].fraction;
    weights[k] = tent ? tentWeights(f0, f1, map[k].count) : boxWeights(f0, f1, map[k].count);
  }
  return weights;
}

ShareMap::ShareMap(const ColumnWeights* w, uint32_t columns, uint64_t pixels, bool tent)
    : first_(uint32_t(pixels) + 1, uint32_t(pixels) + 1) {
  // Counted first, then filled: shares of one pixel lie together, in column order.
  std::memset(first_.getBuffer(), 0, size_t(pixels + 1) * sizeof(uint32_t));
  // First pass: counts each pixel's shares into first_[p + 1]. Every share pixel must be below
  // pixels.
  forEachShare(w, columns, tent, [this](uint64_t p, uint32_t, float) { ++first_[uint32_t(p) + 1]; });
  // Prefix sums: first_[p] becomes the index of pixel p's first share, and first_[pixels] the
  // total.
  for (uint64_t i = 1; i <= pixels; ++i) first_[uint32_t(i)] += first_[uint32_t(i) - 1];
  shares_.setSize(first_[uint32_t(pixels)], first_[uint32_t(pixels)]);
  Orvane::SimpleArray<uint32_t> next(first_);
  // Second pass, in forEachShare's column order, so each pixel's shares come out in increasing
  // column order.
  forEachShare(w, columns, tent, [&](uint64_t p, uint32_t k, float weight) { shares_[next[uint32_t(p)]++] = {k, weight}; });
}

template <int TS>
void accumulateRowT(float* out, const uint8_t* row, uint64_t pixels, uint32_t columns, const ShareMap& shares) {
  // Columns that no non-zero pixel reaches stay at 0.
  std::memset(out, 0, size_t(columns) * TS * sizeof(float));
  // Pixels per eight-byte word: 4 when TS is 2, 2 when TS is 4.
  constexpr uint64_t kPerWord = 8 / TS;
  for (uint64_t w = 0; w < pixels; w += kPerWord) {
    uint64_t word;
    // The last word can run past the last pixel, which is why the row must be readable eight bytes
    // past it.
    std::memcpy(&word, row + size_t(w) * TS, sizeof(word));
    if (word == 0) continue;
    // The final word may hold fewer than kPerWord pixels.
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

template void accumulateRowT<2>(float*, const uint8_t*, uint64_t, uint32_t, const ShareMap&);
template void accumulateRowT<4>(float*, const uint8_t*, uint64_t, uint32_t, const ShareMap&);

CoverageRow::CoverageRow(uint32_t sx0, uint64_t end, uint64_t pixels)
    : sx0_(sx0), end_(uint32_t(end)), bytes_(uint32_t(pixels / 8) + 1 + kWordSlack) {
  bits_.setSize(bytes_, bytes_);
  std::memset(bits_.getBuffer(), 0, bytes_);
}

RowInk CoverageRow::render(uint32_t r, const MaskPage& page, InkOf inkOf, int channels, uint8_t ink[3]) {
  // For a row below the page the bits are left as the previous call drew them.
  if (r >= page.height) return RowInk::None;
  uint8_t* dst = bits_.getBuffer();
  // orShapeRow only ORs bits in, so the row is cleared before each render.
  std::memset(dst, 0, bytes_);
  uint64_t drawn = 0;
  if (oneColour_) {
    forEachShapeInRow(page, r, sx0_, end_, [&](const RenderEntry& s, uint32_t c0, uint32_t c1) {
      drawn |= orShapeRow(dst, c0 - sx0_, s.row(r - s.y), s.rowBytes, c0 - s.x, c1 - c0);
      return true;
    });
    if (!drawn) return RowInk::None;
    // ink is zeroed first, so any bytes inkOf does not write read as 0.
    ink[0] = ink[1] = ink[2] = 0;
    inkOf(colour_, ink);
    return RowInk::Uniform;
  }
  bool first = true;
  Orvane::DjVu::Color colour = 0;  // of the shapes so far, whose ink is ink
  const bool oneInk = forEachShapeInRow(page, r, sx0_, end_, [&](const RenderEntry& s, uint32_t c0, uint32_t c1) {
    const Orvane::DjVu::Color c = s.shape->getColor();
    // inkOf is called only when a shape's colour differs from the last one looked up.
    if (first || c != colour) {
      uint8_t own[3] = {0, 0, 0};
      inkOf(c, own);
      if (first) {
        std::memcpy(ink, own, 3);
        first = false;
      } else if (std::memcmp(ink, own, size_t(channels)) != 0) {
        // The walk stops here, leaving the bits partly drawn; Mixed rows are summed from a
        // temporary row instead.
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

CoverageBand::CoverageBand(uint32_t sx0, uint64_t end, uint64_t pixels, const RenderShapes& shapes,
                           uint32_t pageHeight)
    : sx0_(sx0),
      end_(uint32_t(end)),
      pageHeight_(pageHeight),
      rowBytes_(uint32_t(pixels / 8) + 1),
      shapes_(shapes),
      active_(0, 64) {
  // The kRows rows lie back to back, with slack after the last row for word reads and stores.
  // Example: pixels 100 give 13 × 32 + 8 = 424 bytes.
  const uint64_t bytes = uint64_t(rowBytes_) * kRows + CoverageRow::kWordSlack;
  if (bytes >= Orvane::_Orv_Internal_NS_array::kMaxBlockBytes) {
    ORV_THROW(kFunction, Orvane::errOperationFailed, "Mask render: band rows reach 2GB");
  }
  bits_.setSize(uint32_t(bytes), uint32_t(bytes));
  std::memset(bits_.getBuffer(), 0, size_t(bytes));
}

void CoverageBand::draw(uint32_t r) {
  // The band covers rows r up to r + 31, cut off at the page height.
  first_ = r;
  const uint32_t last = r + kRows < pageHeight_ ? r + kRows : pageHeight_;
  // Only the row bytes are cleared; the slack was zeroed by the constructor.
  std::memset(bits_.getBuffer(), 0, size_t(rowBytes_) * kRows);
  std::memset(ink_, 0, sizeof(ink_));
  // Shapes reaching into the band: those still active, then those starting above its end.
  uint32_t kept = 0;
  // Keeps, in order, the active shapes whose bottom lies below r.
  for (uint32_t i = 0; i < active_.getSize(); ++i) {
    if (shapes_[active_[i]].y + shapes_[active_[i]].height > r) active_[kept++] = active_[i];
  }
  active_.resize(kept);
  // next_ only moves forward and stops at the first shape starting at or below last, so shapes_
  // must be sorted by y. A shape that ended above r when rows jump ahead is passed over here.
  for (; next_ < shapes_.getSize() && shapes_[next_].y < last; ++next_) {
    if (shapes_[next_].y + shapes_[next_].height > r) active_.add(next_);
  }
  uint8_t* band = bits_.getBuffer();
  for (uint32_t i = 0; i < active_.getSize(); ++i) {
    const RenderShape& s = shapes_[active_[i]];
    if (s.x >= end_ || s.right <= sx0_) continue;
    const uint32_t c0 = s.x > sx0_ ? s.x : sx0_, c1 = s.right < end_ ? s.right : end_;
    if (c0 >= c1) continue;
    // The rows drawn are those in both the band and the shape.
    const uint32_t y0 = s.y > r ? s.y : r, y1 = s.y + s.height < last ? s.y + s.height : last;
    for (uint32_t y = y0; y < y1; ++y) {
      const uint64_t any = orShapeRow(band + size_t(y - r) * rowBytes_, c0 - sx0_, s.row(y - s.y),
                                                   s.rowBytes, c0 - s.x, c1 - c0);
      ink_[y - r] |= any != 0;
    }
  }
}

ColumnSpans::ColumnSpans(const ColumnWeights* w, uint32_t columns, uint64_t pixels, bool tent)
    : spans_(columns, columns), after_(uint32_t(pixels) + 1, uint32_t(pixels) + 1) {
  for (uint32_t k = 0; k < columns; ++k) spans_[k] = Span{};
  // Shares come column by column, each column's in pixel order.
  forEachShare(w, columns, tent, [this](uint64_t p, uint32_t k, float weight) {
    Span& s = spans_[k];
    // The column's first share fixes where its span starts and where its weights begin.
    if (s.count == 0) s.first = uint32_t(p), s.weights = weights_.getSize();
    // Zero weights that forEachShare skipped inside the span are stored as 0.0f, so weight i is
    // always pixel first + i.
    for (; s.first + s.count < p; ++s.count) weights_.add(0.0f);
    weights_.add(weight);
    ++s.count;
  });
  uint32_t end = 0, k = 0;
  for (uint32_t j = 0; j < columns; ++j) {
    Span& s = spans_[j];
    // Placing empty spans at the previous end keeps span ends non-decreasing, which the after_
    // walk below relies on.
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

void ColumnSpans::splitSpan(Span& s) {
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
  // The middle's bits sit just above the tail's. At 64 or more middle pixels the mask is 0, and
  // coverOfLongSpan counts them window by window instead.
  s.middleMask = middle < 64 ? ((uint64_t(1) << middle) - 1) << tail : 0;
  for (uint32_t i = 0; i < tail; ++i) s.tailWeight[i] = w[s.count - tail + i];
  // The span's table starts at the end of sums_ and takes 2^head × stride entries.
  s.sums = sums_.getSize();
  for (uint32_t pattern = 0; pattern < (1u << head); ++pattern) {
    float sum = 0.0f;
    for (uint32_t i = 0; i < head; ++i) {
      // Pattern bit head − 1 − i selects weight i, so the first pixel is the highest bit, as in a
      // window.
      if (pattern & (1u << (head - 1 - i))) sum += w[i];
    }
    sums_.add(sum);
    // The 1s are added one at a time, giving the same float as summing the covered middle pixels
    // in order. Example: head weights 0.25 and 0.75 with a middle of 2 give 0.25, 1.25, 2.25 for
    // pattern 0b10.
    for (uint32_t n = 0; n < middle; ++n) sums_.add(sum += 1.0f);
  }
}

template <int TS>
void accumulateBitsT(float* out, const CoverageRow& row, uint64_t pixels, uint32_t columns, const ColumnSpans& spans,
                     const uint8_t* ink) {
  // Each column's last float is the coverage sum and the ones before it are the channel sums.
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
      // No set pixel is left, so the remaining columns keep their zeroed sums.
      if (q >= pixels) return;
      b = row.window(q);
    }
    const uint64_t p = q + uint64_t(__builtin_clzll(b));
    // This span has no set pixel, and neither has any span ending at or before p. k + 1 makes sure
    // the loop moves on.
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

template void accumulateBitsT<2>(float*, const CoverageRow&, uint64_t, uint32_t, const ColumnSpans&, const uint8_t*);
template void accumulateBitsT<4>(float*, const CoverageRow&, uint64_t, uint32_t, const ColumnSpans&, const uint8_t*);

BitGroups::BitGroups(const ColumnWeights* w, uint32_t columns, bool tent)
    : groups_((columns + 3) / 4, (columns + 3) / 4), scratch_((columns + 3) / 4, (columns + 3) / 4) {
  constexpr uint32_t kNone = UINT32_MAX;
  Orvane::SimpleArray<uint32_t> first(columns, columns), end(columns, columns);
  for (uint32_t k = 0; k < columns; ++k) first[k] = kNone, end[k] = 0;
  // Records each column's first and one-past-last pixel of non-zero weight.
  forEachShare(w, columns, tent, [&](uint64_t p, uint32_t k, float) {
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
      // The offset is clamped to 255 so that it fits a byte.
      gr.offset[j] = uint8_t(first[k] - base < 255 ? first[k] - base : 255);
      span = end[k] - base > span ? end[k] - base : span;
      positions = end[k] - first[k] > positions ? end[k] - first[k] : positions;
    }
    // Here the table is never built, so table() may only be used when fits() is true.
    if (span > kMaxGroupPixels || positions > kMaxColumnPixels) {
      fits_ = false;
      return;
    }
    gr.first = base;
    gr.weights = rows;
    gr.positions = uint8_t(positions);
    gr.mask = ~uint64_t(0) << (64 - span);
    // Each group takes positions rows of four floats. Example: columns starting at 10, 12, 14 and
    // 16, each three pixels wide, give base 10, span 9 and positions 3.
    rows += positions;
  }
  table_.emplace(1, uint64_t(rows) * 4, kFunction, "Mask render");
  float* table = table_->row(0);
  forEachShare(w, columns, tent, [&](uint64_t p, uint32_t k, float weight) {
    const BitGroup& gr = groups_[k / 4];
    // A weight goes in row gr.weights + (p − first[k]) and lane k % 4.
    table[(size_t(gr.weights) + (p - first[k])) * 4 + k % 4] = weight;
  });
}

RowPlan::RowPlan(uint32_t y, uint32_t height, uint32_t pageHeight, float scaleY, bool tent) {
  struct Entry {
    uint32_t row, out;
    float weight;
  };
  Orvane::SimpleArray<Entry> entries;
  // Splits page position t × scaleY into a row and a fraction. Example: scaleY 2.5 and t 3 give
  // row 7 and fraction 0.5.
  const auto boundary = [scaleY](uint32_t t) {
    const float b = float(t) * scaleY;
    const uint32_t r = uint32_t(b);
    return std::pair<uint32_t, float>(r, b - float(r));
  };
  auto [U, f0] = boundary(y);
  first_ = U;
  for (uint32_t k = 0; k < height; ++k) {
    const auto [E, f1] = boundary(y + k + 1);
    // When the footprint reaches the page's last row, this output row takes the last-row branch
    // from row U and no later row is planned. The 64-bit sums cannot wrap.
    if (uint64_t(U) + 1 >= pageHeight || uint64_t(E) + 1 >= pageHeight) {
      hasLast_ = true;
      lastOut_ = k;
      lastRow_ = U;
      break;
    }
    // Zero weights are added here too, so rows weighing 0 are still drawn.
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
    // outs_ counts only the rows that were planned in full.
    outs_ = k + 1;
    U = E;
    f0 = f1;
  }
  // end_ is at least first_ + 1, so start_ has a row even when there are no entries.
  end_ = first_ + 1;
  if (hasLast_ && lastRow_ + 1 > end_) end_ = lastRow_ + 1;
  for (const Entry& e : entries) end_ = e.row + 1 > end_ ? e.row + 1 : end_;
  // Shares by page row, each row's in output row order (the entries come by output row).
  const uint32_t rows = end_ - first_;
  start_.setSize(rows + 1, rows + 1);
  std::memset(start_.getBuffer(), 0, size_t(rows + 1) * sizeof(uint32_t));
  // A counting sort by page row, as in ShareMap. Entries come in output row order, so each row's
  // shares stay in that order.
  for (const Entry& e : entries) ++start_[e.row - first_ + 1];
  for (uint32_t i = 1; i <= rows; ++i) start_[i] += start_[i - 1];
  shares_.setSize(entries.getSize(), entries.getSize());
  Orvane::SimpleArray<uint32_t> next(start_);
  for (const Entry& e : entries) shares_[next[e.row - first_]++] = Share{e.out, e.weight};
  // Each output row's first and last page row, both non-decreasing from row to row.
  rowsOf_.setSize(outs_, outs_);
  // Starting at UINT32_MAX and 0 lets the min and max below take any row.
  for (uint32_t k = 0; k < outs_; ++k) rowsOf_[k] = {UINT32_MAX, 0};
  for (const Entry& e : entries) {
    auto& span = rowsOf_[e.out];
    span.first = e.row < span.first ? e.row : span.first;
    span.second = e.row > span.second ? e.row : span.second;
  }
  // Accumulators needed at once: the output rows open when each one opens.
  slots_ = 1;
  // oldest is the earliest output row still open at row k's first page row, and k − oldest + 1
  // rows are open together. Example: rows spanning 0–3, 2–5 and 4–7 need 2 slots.
  for (uint32_t k = 0, oldest = 0; k < outs_; ++k) {
    while (rowsOf_[oldest].second < rowsOf_[k].first) ++oldest;
    slots_ = k - oldest + 1 > slots_ ? k - oldest + 1 : slots_;
  }
}

}  // namespace maskscaling
}  // namespace _Orv_Internal_NS_
