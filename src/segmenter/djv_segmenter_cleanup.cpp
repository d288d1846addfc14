// Clean-up passes over the segmenter's output plane: edge splitting, block deletion, noise deletion, expansion.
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

void SegmenterInternal::deleteBlock(const PlaneView& out, const PlaneView& blockMap) {
  const int32_t bs = blockSize;
  const int32_t blocksX = out.width / bs, blocksY = out.height / bs;
  BytePainter painter(out.pixels, out.stride, out.width, out.height);
  Orvane::ByteArray temp;  // one plane for every region, grown as needed
  for (int32_t bi = 0; bi < blocksY; ++bi) {
    throwIfCancelled();
    const uint8_t* map = blockMap.row(bi);
    for (int32_t y = bi * bs; y < (bi + 1) * bs; ++y) {
      uint8_t* o = out.row(y);
      for (int32_t bj = 0; bj < blocksX; ++bj) {
        if (map[bj] != 0) continue;
        for (int32_t x = bj * bs; x < (bj + 1) * bs; ++x) {
          if (o[x] != kInk) continue;
          painter.paint(y, x, kRegion);
          const int32_t x0 = painter.minX, y0 = painter.minY, bw = painter.maxX - x0 + 1, bh = painter.maxY - y0 + 1;
          const int32_t tw = bw + 2, th = bh + 2;
          const uint64_t bytes = uint64_t(tw) * uint64_t(th);
          if (bytes > temp.getSize()) temp.setSize(uint32_t(bytes), uint32_t(bytes));
          uint8_t* t = temp.getBuffer();
          fillCancellable(t, kWhite, size_t(bytes));
          for (int32_t yy = 0; yy < bh; ++yy) {
            throwIfCancelled();
            const uint8_t* src = out.row(y0 + yy) + x0;
            uint8_t* dst = t + ptrdiff_t(yy + 1) * tw + 1;
            for (int32_t xx = 0; xx < bw; ++xx) {
              if (src[xx] == kRegion) dst[xx] = kRegion;
            }
          }
          // Everything the region does not enclose is reached from the margin.
          BytePainter outside(t, tw, tw, th);
          outside.paint(0, 0, 0);
          for (int32_t yy = 0; yy < bh; ++yy) {
            throwIfCancelled();
            uint8_t* dst = out.row(y0 + yy) + x0;
            const uint8_t* tr = t + ptrdiff_t(yy + 1) * tw + 1;
            for (int32_t xx = 0; xx < bw; ++xx) {
              if (tr[xx] == kWhite) {
                dst[xx] = uint8_t(kWhite - dst[xx]);
              } else if (tr[xx] == kRegion) {
                dst[xx] = kWhite;
              }
            }
          }
        }
      }
    }
  }
}

void SegmenterInternal::deleteNoise(const PlaneView& out) {
  if (noiseHueThreshold == 0) return;
  BytePainter painter(out.pixels, out.stride, out.width, out.height);
  for (int32_t y = 0; y < out.height; ++y) {
    throwIfCancelled();
    uint8_t* o = out.row(y);
    for (int32_t x = 0; x < out.width; ++x) {
      if (o[x] != kInk) continue;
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
      // Contrast of the region against its box grown by 2 in the blurred plane. A page-sized box sums to
      // about 9·10⁹, so the sums and products are 64-bit.
      const uint64_t w = uint64_t(x1 - x0 + 1), h = uint64_t(y1 - y0 + 1);
      uint64_t sumAll = 0, sumReg = 0, cnt = 0;
      for (int32_t yy = y0 - 2; yy <= y1 + 2; ++yy) {
        throwIfCancelled();
        const uint8_t* r = out.row(yy);
        const uint8_t* b = blurred.row(yy);
        for (int32_t xx = x0 - 2; xx <= x1 + 2; ++xx) {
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
        const uint64_t meanAll = sumAll / ((w + 4) * (h + 4));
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

void SegmenterInternal::expand(const PlaneView& out) {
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
    for (int32_t x = 1; x + 1 < WA; ++x) {
      if (o[x] != kCandidate) continue;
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
