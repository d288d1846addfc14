// Clean-up passes over the segmenter's output plane: edge splitting, block deletion, noise deletion, expansion.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "djv_painter.h"
#include "orv_cancel.h"
#include "segmenter/djv_segmenter.h"

namespace Orvane::DjVu::Seg {

namespace {

using BytePainter = ImageUtils::Painter<1, unsigned char>;

constexpr uint8_t kInk = 0;
constexpr uint8_t kWhite = 255;
constexpr uint8_t kRegion = 128;     // the region being examined
constexpr uint8_t kProbe = 254;      // the small region during its isolation test
constexpr uint8_t kKept = 64;        // a region that is not noise, until the scan ends
constexpr uint8_t kCandidate = 128;  // a white pixel next to ink during expansion
constexpr uint8_t kWhiteBit = 0x80;  // set in white and in candidates
// Block deletion's marks in the output plane while it runs; each becomes ink or white before it ends.
constexpr uint8_t kMadeInk = 1;      // ink that an inversion made
constexpr uint8_t kEnclosedBox = 2;  // ink the region encloses, reaching a vote-filled block
constexpr uint8_t kHeld = 64;        // ink that block deletion keeps

// Block deletion keeps as ink what is this many grey levels darker than the region that would erase or
// invert it: black lines on a coloured fill or text on a dark page edge are marks, not the fill's holes.
// Well above the noise of a scanned flat area, well below the contrast of black on a coloured fill. On a
// region darker than twice this (navy, dark violet: black lines on them are only that much darker) the
// margin is half the region's level.
constexpr int32_t kDarkerMargin = 32;

// The grey level below which block deletion keeps ink of the block pass, in a region of `level`.
inline int32_t heldBelow(int32_t level) {
  return std::clamp(level - std::min(kDarkerMargin, level / 2), 0, 255);
}

// Edge threshold: 48 grey levels of a gradient scaled so that the page's strongest gradient reads 255.
constexpr double kEdgeLevels = 48.0;

// Gradient magnitudes of row y, columns 1 … width − 2 (0 in the first and last column).
void magnitudeRow(const PlaneView& g, int32_t width, int32_t y, double* m) {
  const uint8_t* r = g.row(y);
  const uint8_t* up = r - g.stride;
  const uint8_t* down = r + g.stride;
  m[0] = 0.0;
  m[width - 1] = 0.0;
  for (int32_t x = 1; x + 1 < width; ++x) {
    const int32_t gx = int32_t(r[x + 1]) - int32_t(r[x - 1]);
    const int32_t gy = int32_t(down[x]) - int32_t(up[x]);
    m[x] = std::sqrt(double(gx * gx + gy * gy));
  }
}

}  // namespace

void SegmenterInternal::edgeDetect(const PlaneView& out) {
  const int32_t WA = out.width, HA = out.height;
  if (WA < 3 || HA < 5) return;
  int32_t strongest = 0;
  for (int32_t y = 1; y + 1 < HA; ++y) {
    throwIfCancelled();
    const uint8_t* r = gray.row(y);
    const uint8_t* up = r - gray.stride;
    const uint8_t* down = r + gray.stride;
    for (int32_t x = 1; x + 1 < WA; ++x) {
      const int32_t gx = int32_t(r[x + 1]) - int32_t(r[x - 1]);
      const int32_t gy = int32_t(down[x]) - int32_t(up[x]);
      if (gx * gx + gy * gy > strongest) strongest = gx * gx + gy * gy;
    }
  }
  // A flat area has no edges (and the threshold formula would divide by zero).
  if (strongest == 0) return;
  const double thr = kEdgeLevels / (25500.0 / (std::sqrt(double(strongest)) * 100.0));

  Orvane::SimpleArray<double> rows(uint32_t(3 * WA), uint32_t(3 * WA));
  double* above = rows.getBuffer();
  double* cur = above + WA;
  double* below = cur + WA;
  std::memset(above, 0, sizeof(double) * size_t(WA));  // the row above row 1 counts as 0
  magnitudeRow(gray, WA, 1, cur);
  for (int32_t y = 1; y <= HA - 4; ++y) {
    throwIfCancelled();
    magnitudeRow(gray, WA, y + 1, below);
    const uint8_t* r = gray.row(y);
    const uint8_t* up = r - gray.stride;
    const uint8_t* down = r + gray.stride;
    uint8_t* o = out.row(y);
    for (int32_t x = 1; x + 1 < WA; ++x) {
      const double m = cur[x];
      if (m < thr) continue;
      const int32_t gx = int32_t(r[x + 1]) - int32_t(r[x - 1]);
      const int32_t gy = int32_t(down[x]) - int32_t(up[x]);
      const int32_t ax = std::abs(gx), ay = std::abs(gy);
      const bool agree = (gx >= 0 && gy >= 0) || (gx < 0 && gy < 0);
      // Neighbours across the edge, interpolated: N = (1 − t)·A + t·B, compared after multiplying by the
      // larger gradient component instead of dividing by it.
      double a1, b1, a2, b2, big, small;
      if (ax >= ay) {
        big = ax;
        small = ay;
        if (agree) {
          a1 = cur[x + 1], b1 = below[x + 1], a2 = cur[x - 1], b2 = above[x - 1];
        } else {
          a1 = cur[x - 1], b1 = below[x - 1], a2 = cur[x + 1], b2 = above[x + 1];
        }
      } else {
        big = ay;
        small = ax;
        if (agree) {
          a1 = below[x], b1 = below[x + 1], a2 = above[x], b2 = above[x - 1];
        } else {
          a1 = below[x], b1 = below[x - 1], a2 = above[x], b2 = above[x + 1];
        }
      }
      const double mb = m * big;
      if (mb < (big - small) * a1 + small * b1 || mb < (big - small) * a2 + small * b2) continue;
      if (o[x] != kInk) continue;
      const bool across = ax >= ay ? (o[x - 1] == kInk && o[x + 1] == kInk)
                                   : (out.row(y - 1)[x] == kInk && out.row(y + 1)[x] == kInk);
      if (across) o[x] = kWhite;
    }
    double* t = above;
    above = cur;
    cur = below;
    below = t;
  }
}

namespace {

// Block deletion's view of one region: its grey level around each block of its box, from sums and counts
// of its grey values per block, as the mean over the block and its eight neighbours, or over the whole
// region where it has no pixel there (deep inside a large hole).
class RegionLevels {
 public:
  // Starts a region whose box is x0..x1, y0..y1.
  void begin(int32_t bs, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    bs_ = bs;
    cx0_ = x0 / bs;
    cy0_ = y0 / bs;
    cw_ = x1 / bs - cx0_ + 1;
    ch_ = y1 / bs - cy0_ + 1;
    const uint32_t cells = uint32_t(cw_) * uint32_t(ch_);
    if (cells > levels_.getSize()) {
      sums_.setSize(cells, cells);
      counts_.setSize(cells, cells);
      levels_.setSize(cells, cells);
      inkLeft_.setSize(cells, cells);
    }
    std::memset(sums_.getBuffer(), 0, sizeof(uint64_t) * cells);
    std::memset(counts_.getBuffer(), 0, sizeof(uint32_t) * cells);
    std::memset(inkLeft_.getBuffer(), 0, cells);
  }
  // The sums and counts of row y, to be indexed by x / bs.
  uint64_t* sumRow(int32_t y) { return sums_.getBuffer() + ptrdiff_t(y / bs_ - cy0_) * cw_ - cx0_; }
  uint32_t* countRow(int32_t y) { return counts_.getBuffer() + ptrdiff_t(y / bs_ - cy0_) * cw_ - cx0_; }
  // Per block of row y: whether ink of the block pass was left outside the region.
  uint8_t* inkLeftRow(int32_t y) { return inkLeft_.getBuffer() + ptrdiff_t(y / bs_ - cy0_) * cw_ - cx0_; }
  // Turns the sums into levels, once every pixel of the region was added.
  void finish() {
    const uint64_t* sums = sums_.getBuffer();
    const uint32_t* counts = counts_.getBuffer();
    uint64_t regionSum = 0, regionCount = 0;
    for (int32_t k = 0; k < cw_ * ch_; ++k) {
      regionSum += sums[k];
      regionCount += counts[k];
    }
    const int32_t whole = int32_t(regionSum / regionCount);
    int32_t* level = levels_.getBuffer();
    for (int32_t cy = 0; cy < ch_; ++cy) {
      for (int32_t cx = 0; cx < cw_; ++cx) {
        uint64_t sum = 0, count = 0;
        for (int32_t ny = std::max(cy - 1, 0); ny <= std::min(cy + 1, ch_ - 1); ++ny) {
          for (int32_t nx = std::max(cx - 1, 0); nx <= std::min(cx + 1, cw_ - 1); ++nx) {
            sum += sums[ny * cw_ + nx];
            count += counts[ny * cw_ + nx];
          }
        }
        level[cy * cw_ + cx] = count ? int32_t(sum / count) : whole;
      }
    }
  }
  // The levels of row y, to be indexed by x / bs.
  const int32_t* levelRow(int32_t y) const { return levels_.getBuffer() + ptrdiff_t(y / bs_ - cy0_) * cw_ - cx0_; }

 private:
  int32_t bs_ = 1, cx0_ = 0, cy0_ = 0, cw_ = 0, ch_ = 0;
  Orvane::SimpleArray<uint64_t> sums_;
  Orvane::SimpleArray<uint32_t> counts_;
  Orvane::SimpleArray<int32_t> levels_;
  Orvane::ByteArray inkLeft_;
};

}  // namespace

void SegmenterInternal::deleteBlock(const PlaneView& out, const PlaneView& blockMap) {
  const int32_t bs = blockSize;
  const int32_t blocksX = out.width / bs, blocksY = out.height / bs;
  BytePainter painter(out.pixels, out.stride, out.width, out.height);
  Orvane::ByteArray temp;  // one plane for every region, grown as needed
  RegionLevels levels;
  bool marked = false;  // whether a region was processed, which may leave made or held ink
  for (int32_t bi = 0; bi < blocksY; ++bi) {
    throwIfCancelled();
    const uint8_t* map = blockMap.row(bi);
    for (int32_t y = bi * bs; y < (bi + 1) * bs; ++y) {
      uint8_t* o = out.row(y);
      for (int32_t bj = 0; bj < blocksX; ++bj) {
        if (map[bj] != kMapVoted) continue;
        for (int32_t x = bj * bs; x < (bj + 1) * bs; ++x) {
          if (o[x] != kInk && o[x] != kMadeInk) continue;
          // A region is all ink of the block pass or all ink that an inversion made: an inversion stays
          // inside the region that made it, whose ink is erased or held.
          const bool regionMade = o[x] == kMadeInk;
          painter.paint(y, x, kRegion);
          const int32_t x0 = painter.minX, y0 = painter.minY, bw = painter.maxX - x0 + 1, bh = painter.maxY - y0 + 1;
          const int32_t tw = bw + 2, th = bh + 2;
          const uint64_t bytes = uint64_t(tw) * uint64_t(th);
          if (bytes > temp.getSize()) temp.setSize(uint32_t(bytes), uint32_t(bytes));
          uint8_t* t = temp.getBuffer();
          // The margin is white; the copy below writes every pixel inside it.
          std::memset(t, kWhite, size_t(tw));
          std::memset(t + ptrdiff_t(th - 1) * tw, kWhite, size_t(tw));
          levels.begin(bs, x0, y0, painter.maxX, painter.maxY);
          for (int32_t yy = 0; yy < bh; ++yy) {
            throwIfCancelled();
            const uint8_t* src = out.row(y0 + yy) + x0;
            const uint8_t* g = gray.row(y0 + yy) + x0;
            uint64_t* sums = levels.sumRow(y0 + yy);
            uint32_t* counts = levels.countRow(y0 + yy);
            uint8_t* dst = t + ptrdiff_t(yy + 1) * tw + 1;
            dst[-1] = dst[bw] = kWhite;
            // Block by block, so that no pixel needs a division. A vote-filled block that keeps ink outside
            // the region may hold an enclosed box.
            uint8_t* inkLeft = levels.inkLeftRow(y0 + yy);
            for (int32_t c = x0 / bs, xx = 0; xx < bw; ++c) {
              const int32_t end = std::min(bw, (c + 1) * bs - x0);
              uint32_t sum = 0, count = 0;  // a block row holds at most 255 × 2^16 levels
              uint8_t ink = 0;
              for (; xx < end; ++xx) {
                if (src[xx] != kRegion) {
                  dst[xx] = kWhite;
                  ink |= src[xx] == kInk;
                  continue;
                }
                dst[xx] = kRegion;
                sum += g[xx];
                ++count;
              }
              sums[c] += sum;
              counts[c] += count;
              inkLeft[c] |= ink;
            }
          }
          // Everything the region does not enclose is reached from the margin.
          BytePainter outside(t, tw, tw, th);
          outside.paint(0, 0, 0);
          // The ink the region encloses that reaches a vote-filled block is a box of its own: it joins the
          // region in its levels (kEnclosedBox). The rest is left as it is: marks (ink of the block pass) or
          // made ink. Only the vote-filled blocks of the box are searched for boxes.
          for (int32_t by = y0 / bs; by <= painter.maxY / bs; ++by) {
            throwIfCancelled();
            const uint8_t* mr = blockMap.row(by);
            const int32_t cy0 = std::max(y0, by * bs), cy1 = std::min(int32_t(painter.maxY), by * bs + bs - 1);
            const uint8_t* inkLeft = levels.inkLeftRow(by * bs);
            for (int32_t bx = x0 / bs; bx <= painter.maxX / bs; ++bx) {
              if (mr[bx] != kMapVoted || !inkLeft[bx]) continue;
              const int32_t cx0 = std::max(x0, bx * bs), cx1 = std::min(int32_t(painter.maxX), bx * bs + bs - 1);
              for (int32_t cy = cy0; cy <= cy1; ++cy) {
                const uint8_t* tr = t + ptrdiff_t(cy - y0 + 1) * tw + 1 - x0;
                const uint8_t* orow = out.row(cy);
                for (int32_t cx = cx0; cx <= cx1; ++cx) {
                  if (tr[cx] != kWhite || orow[cx] != kInk) continue;
                  BytePainter box(out.pixels, out.stride, out.width, out.height);
                  box.paint(cy, cx, kEnclosedBox);
                  for (int32_t py = box.minY; py <= box.maxY; ++py) {
                    const uint8_t* pr = out.row(py);
                    const uint8_t* g = gray.row(py);
                    uint64_t* sums = levels.sumRow(py);
                    uint32_t* counts = levels.countRow(py);
                    for (int32_t px = box.minX; px <= box.maxX; ++px) {
                      if (pr[px] != kEnclosedBox) continue;
                      sums[px / bs] += g[px];
                      ++counts[px / bs];
                    }
                  }
                }
              }
            }
          }
          levels.finish();
          marked = true;
          // The region and the boxes it encloses are erased, the white they enclose becomes (made) ink, and
          // the enclosed marks turn white, except that ink of the block pass that is darker than the region
          // and its boxes around it stays: black lines on a coloured fill, text on dark paper. It is held
          // until the scan ends, so that no later region erases it.
          for (int32_t yy = 0; yy < bh; ++yy) {
            throwIfCancelled();
            const int32_t py = y0 + yy;
            uint8_t* dst = out.row(py) + x0;
            const uint8_t* g = gray.row(py) + x0;
            const uint8_t* tr = t + ptrdiff_t(yy + 1) * tw + 1;
            const int32_t* level = levels.levelRow(py);
            for (int32_t c = x0 / bs, xx = 0; xx < bw; ++c) {
              const int32_t end = std::min(bw, (c + 1) * bs - x0);
              // Made ink is never held: a threshold of 0 holds nothing.
              const uint8_t than = uint8_t(heldBelow(level[c]));
              const uint8_t regionThan = regionMade ? 0 : than;
              for (; xx < end; ++xx) {
                if (tr[xx] == 0) continue;
                const uint8_t v = dst[xx];
                if (v == kWhite) {
                  dst[xx] = kMadeInk;
                } else if (v == kRegion) {
                  dst[xx] = g[xx] < regionThan ? kHeld : kWhite;
                } else if (v == kInk || v == kEnclosedBox) {
                  dst[xx] = g[xx] < than ? kHeld : kWhite;
                } else if (v == kMadeInk) {
                  dst[xx] = kWhite;
                }
              }
            }
          }
        }
      }
    }
  }
  if (!marked) return;
  // Held and made ink become plain ink; eight pixels at a time are skipped when none of them is either.
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto holds = [](uint64_t word, uint8_t v) {
    const uint64_t x = word ^ (kOnes * v);
    return ((x - kOnes) & ~x & kHighs) != 0;
  };
  for (int32_t y = 0; y < out.height; ++y) {
    uint8_t* o = out.row(y);
    int32_t x = 0;
    for (; x + 8 <= out.width; x += 8) {
      uint64_t word;
      std::memcpy(&word, o + x, sizeof(word));
      if (!holds(word, kHeld) && !holds(word, kMadeInk)) continue;
      for (int32_t k = x; k < x + 8; ++k) o[k] = (o[k] == kHeld) | (o[k] == kMadeInk) ? kInk : o[k];
    }
    for (; x < out.width; ++x) o[x] = (o[x] == kHeld) | (o[x] == kMadeInk) ? kInk : o[x];
  }
}

void SegmenterInternal::deleteNoise(const PlaneView& out, const PlaneView& blockMap) {
  if (noiseHueThreshold == 0) return;
  BytePainter painter(out.pixels, out.stride, out.width, out.height);
  for (int32_t y = 0; y < out.height; ++y) {
    throwIfCancelled();
    uint8_t* o = out.row(y);
    const uint8_t* map = blockMap.pixels ? blockMap.row(y / blockSize) : nullptr;
    for (int32_t x = 0; x < out.width; ++x) {
      if (o[x] != kInk) continue;
      // The dots of a fine texture are its tone, not specks.
      if (map && map[x / blockSize] == kMapTexture) {
        painter.paint(y, x, kKept);
        continue;
      }
      painter.paint(y, x, kRegion);
      const int32_t x0 = painter.minX, y0 = painter.minY, x1 = painter.maxX, y1 = painter.maxY;
      const int32_t n = painter.paintedCount;
      if (n <= maxSizeOfNoiseObj) {
        painter.paint(y, x, kProbe);
        bool isolated = true;
        for (int32_t yy = y0; yy <= y1 && isolated; ++yy) {
          const uint8_t* r = out.row(yy);
          for (int32_t xx = x0; xx <= x1 && isolated; ++xx) {
            if (r[xx] != kProbe) continue;
            for (int32_t dy = -1; dy <= 1; ++dy) {
              const uint8_t* nr = out.row(yy + dy);
              for (int32_t dx = -1; dx <= 1; ++dx) {
                if (nr[xx + dx] == kInk || nr[xx + dx] == kRegion) isolated = false;
              }
            }
          }
        }
        painter.paint(y, x, isolated ? kWhite : kRegion);
        if (isolated) continue;
      }
      // Contrast of the region against its box grown by the margin in the blurred plane. A page-sized box
      // sums to about 9·10⁹, so the sums and products are 64-bit.
      const int32_t m = noiseMargin;
      const uint64_t w = uint64_t(x1 - x0 + 1), h = uint64_t(y1 - y0 + 1);
      uint64_t sumAll = 0, sumReg = 0, cnt = 0;
      for (int32_t yy = y0 - m; yy <= y1 + m; ++yy) {
        throwIfCancelled();
        const uint8_t* r = out.row(yy);
        const uint8_t* b = blurred.row(yy);
        for (int32_t xx = x0 - m; xx <= x1 + m; ++xx) {
          sumAll += b[xx];
          if (r[xx] == kRegion) {
            sumReg += b[xx];
            ++cnt;
          }
        }
      }
      bool noise;
      if (cnt * 100 > w * h * 90 && w * h > uint64_t(blockArea)) {
        noise = false;
      } else {
        const uint64_t meanReg = sumReg / cnt;
        const uint64_t meanAll = sumAll / ((w + 2 * uint64_t(m)) * (h + 2 * uint64_t(m)));
        const uint64_t diff = meanAll > meanReg ? meanAll - meanReg : meanReg - meanAll;
        noise = diff < uint64_t(noiseHueThreshold);
      }
      painter.paint(y, x, noise ? kWhite : kKept);
    }
  }
  for (int32_t y = 0; y < out.height; ++y) {
    uint8_t* o = out.row(y);
    for (int32_t x = 0; x < out.width; ++x) {
      if (o[x] == kKept) o[x] = kInk;
    }
  }
}

void SegmenterInternal::expand(const PlaneView& out, const PlaneView& blockMap) {
  const int32_t WA = out.width, HA = out.height;
  for (int32_t y = 2; y + 2 < HA; ++y) {
    throwIfCancelled();
    uint8_t* o = out.row(y);
    uint8_t* up = o - out.stride;
    uint8_t* down = o + out.stride;
    for (int32_t x = 2; x + 2 < WA; ++x) {
      if (o[x] != kInk) continue;
      o[x - 1] &= kWhiteBit;
      o[x + 1] &= kWhiteBit;
      up[x] &= kWhiteBit;
      down[x] &= kWhiteBit;
    }
  }
  for (int32_t y = 1; y + 1 < HA; ++y) {
    throwIfCancelled();
    uint8_t* o = out.row(y);
    const uint8_t* up = o - out.stride;
    const uint8_t* down = o + out.stride;
    const uint8_t* map = blockMap.pixels ? blockMap.row(y / blockSize) : nullptr;
    for (int32_t x = 1; x + 1 < WA; ++x) {
      if (o[x] != kCandidate) continue;
      if (map && map[x / blockSize] == kMapTexture) {  // the white of a fine texture is its tone
        o[x] = kWhite;
        continue;
      }
      if (thickenShapes) {
        o[x] = kInk;
        continue;
      }
      const int32_t light = ((up[x] & kWhiteBit) != 0) + ((o[x - 1] & kWhiteBit) != 0) +
                            ((o[x + 1] & kWhiteBit) != 0) + ((down[x] & kWhiteBit) != 0);
      o[x] = light <= 1 ? kInk : kWhite;
    }
  }
}

}  // namespace Orvane::DjVu::Seg
