// The segmenter's grey and blurred planes, block analysis, neighbour vote and the pipeline over a page.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "djv_imageutils.h"
#include "orv_cancel.h"
#include "segmenter/djv_segmenter.h"
#include "segmenter/djv_segmenter_texture.h"

namespace Orvane::DjVu::Seg {

namespace {

constexpr uint8_t kInk = 0;
constexpr uint8_t kWhite = 255;
constexpr int32_t kMaxUpsample = 16;    // "upsample" of the profile runs 1 to 16
constexpr int32_t kUniformRange = 4;    // a window spanning fewer grey levels is uniform
constexpr int32_t kEdgeLevelCount = 16; // edge detection only above this many grey levels
constexpr int32_t kCleanupLevelCount = 2;  // noise deletion and expansion only above this many grey levels
const double kLn2 = std::log(2.0);
// A window holds an edge where two values two page pixels apart (across or down) differ by at least this
// much: the flank of a stroke, a line or a dot, blurred. A smooth area (a gradient, a shaded cell, a soft
// photo area) rises more slowly, however far its values spread over the window.
constexpr int32_t kEdgeStep = 24;
static_assert(kTextureStep == 2 * kEdgeStep, "a texture's dots stand out by twice an edge step");
// A block is a fine texture when at least 1 / kTextureShare of its pixels are dots one pixel from their
// neighbours, or 1 / kTextureWideShare are dots one or two pixels from them: in a dither or a screen of 25 to
// 75 % nearly all of them are, while on typeset text, charts and light text on dark boxes at 300 dpi no
// block of 256 pixels holds more than 5 dots one pixel from their neighbours, or 26 either way.
constexpr int64_t kTextureShare = 16;
constexpr int64_t kTextureWideShare = 8;
// A block beside a fine texture continues it when 1 / kTextureEdgeShare of its pixels are such dots: the
// last rows or columns of a dithered picture whose block is mostly paper.
constexpr int64_t kTextureEdgeShare = 64;

// −SSD of a class: sum²/count − sum of squares, as sum × (sum / count) − squares.
inline double negSsd(double count, double sum, double squares) {
  return sum * (sum / count) - squares;
}

// Fills every byte of a plane's buffer outside the view with the nearest pixel of the view, so that the
// windows of the blocks at the page edge see the page continue instead of a white frame: paper darker than
// white then stays one class with the text on it.
void extendEdges(uint8_t* buffer, size_t bufferBytes, const PlaneView& v) {
  const ptrdiff_t left = (v.pixels - buffer) % v.stride;
  const ptrdiff_t top = (v.pixels - buffer) / v.stride;
  const ptrdiff_t right = v.stride - left - v.width;
  const ptrdiff_t rows = ptrdiff_t(bufferBytes) / v.stride;
  for (int32_t y = 0; y < v.height; ++y) {
    uint8_t* r = v.row(y);
    std::memset(r - left, r[0], size_t(left));
    std::memset(r + v.width, r[v.width - 1], size_t(right));
  }
  const uint8_t* first = v.row(0) - left;
  const uint8_t* last = v.row(v.height - 1) - left;
  for (ptrdiff_t y = 0; y < top; ++y) std::memcpy(buffer + y * v.stride, first, size_t(v.stride));
  for (ptrdiff_t y = top + v.height; y < rows; ++y) std::memcpy(buffer + y * v.stride, last, size_t(v.stride));
}

// Whether the side × side window of a block of `blockSize` values, in a plane enlarged `upsample` times,
// holds an edge: two values two page pixels (2 × upsample values) apart, across or down, that differ by
// kEdgeStep or more. The distance is at most the block size, so that every value of the block (the
// window's middle, blockSize / 2 from its sides) is the midpoint of a pair inside the window: a block of
// fewer than two page pixels (a small block enlarged many times) is searched for steps of one block.
bool holdsEdge(const uint8_t* window, int32_t stride, int32_t side, int32_t blockSize, int32_t upsample) {
  const int32_t h = std::min(upsample, blockSize / 2);  // half the distance
  const ptrdiff_t dy = ptrdiff_t(h) * stride;
  for (int32_t y = h; y + h < side; ++y) {
    const uint8_t* r = window + ptrdiff_t(y) * stride;
    const uint8_t* up = r - dy;
    const uint8_t* down = r + dy;
    for (int32_t x = h; x + h < side; ++x) {
      if (std::abs(int32_t(r[x + h]) - int32_t(r[x - h])) >= kEdgeStep ||
          std::abs(int32_t(down[x]) - int32_t(up[x])) >= kEdgeStep) {
        return true;
      }
    }
  }
  return false;
}

// The planes and tables of one pipeline run.
struct Grid {
  int32_t blocksX = 0, blocksY = 0;
  int32_t rowLength = 0;  // grid entries per row (blocksX + 2)
  Orvane::SimpleArray<BlockData> blocks;
  BlockData& at(int32_t j, int32_t i) { return blocks[uint32_t((i + 1) * rowLength + (j + 1))]; }
};

}  // namespace

BlockData SegmenterInternal::analyseWindow(const uint8_t* window, int32_t stride, int32_t side, int32_t blockSize,
                                            int32_t upsample) {
  uint32_t hist[256] = {};
  for (int32_t y = 0; y < side; ++y) {
    const uint8_t* r = window + ptrdiff_t(y) * stride;
    for (int32_t x = 0; x < side; ++x) ++hist[r[x]];
  }
  int32_t lo = 0, hi = 255;
  while (lo < 255 && hist[lo] == 0) ++lo;
  while (hi > 0 && hist[hi] == 0) --hi;
  BlockData b;
  const int32_t range = hi - lo;
  if (range < kUniformRange) {
    b.type = 1;
    b.darkFraction = 0.0f;
    b.darkMean = b.lightMean = float(lo);
    b.threshold = lo;
    return b;
  }
  // Moments relative to lo; a window of up to 2^31 pixels of up to 255² keeps them exact in 64 bits.
  uint64_t total = 0, sum = 0, squares = 0;
  for (int32_t v = lo; v <= hi; ++v) {
    const uint64_t n = hist[v], d = uint64_t(v - lo);
    total += n;
    sum += n * d;
    squares += n * d * d;
  }
  const double T = double(total), S = double(sum), Q = double(squares);
  const double all = negSsd(T, S, Q);
  const double p1 = all;
  const double p2 = all / 4.0 - 2.0 * T * kLn2;
  double best = p1 > p2 ? p1 : p2;
  const double rangePenalty = 25.0 * double(blockSize) * double(blockSize) / double(range + 1);
  bool found = false;
  uint64_t nD = 0, sD = 0, qD = 0;
  double bestFraction = 0, bestDark = 0, bestLight = 0;
  int32_t bestT = 0;
  for (int32_t v = lo; v <= hi - 3; ++v) {
    const uint64_t n = hist[v], d = uint64_t(v - lo);
    nD += n;
    sD += n * d;
    qD += n * d * d;
    if (v < lo + 2 || n == 0) continue;
    const double cD = double(nD), cL = double(total - nD);
    const double sumD = double(sD), sumL = double(sum - sD);
    const double mD = sumD / cD, mL = sumL / cL;
    const double score = negSsd(cD, sumD, double(qD)) +
                         (negSsd(cL, sumL, double(squares - qD)) / 4.0 - 2.0 * cL * kLn2) - rangePenalty -
                         (std::fabs(mL - mD) + 10.0) * T / 4.0;
    if (score > best) {
      best = score;
      found = true;
      bestFraction = cD / T;
      bestDark = mD;
      bestLight = mL;
      bestT = v;
    }
  }
  // Two classes need an edge between them: a smooth area is one class whatever its spread.
  if (found && holdsEdge(window, stride, side, blockSize, upsample)) {
    b.type = 0;
    b.darkFraction = float(bestFraction);
    b.darkMean = float(lo + bestDark);
    b.lightMean = float(lo + bestLight);
    b.threshold = bestT;
  } else {
    const double mean = lo + S / T;
    b.type = 2;
    b.darkFraction = 0.0f;
    b.darkMean = b.lightMean = float(mean);
    b.threshold = int32_t(mean);
  }
  return b;
}

namespace {

// The dots of one block of blockSize × blockSize grey values (rows at stride, two pixels around it readable),
// counted a row at a time by `count`.
TextureRow countTexture(TextureRowCount count, const uint8_t* block, int32_t stride, int32_t bs) {
  TextureRow t;
  // No dot in a block whose values span less than one step: most blocks of a page are paper or flat.
  int32_t lo = 255, hi = 0;
  for (int32_t y = 0; y < bs; ++y) {
    const uint8_t* r = block + ptrdiff_t(y) * stride;
    const auto [mn, mx] = std::minmax_element(r, r + bs);
    lo = std::min<int32_t>(lo, *mn);
    hi = std::max<int32_t>(hi, *mx);
  }
  if (hi - lo < kTextureStep) return t;
  for (int32_t y = 0; y < bs; ++y) count(block + ptrdiff_t(y) * stride, stride, bs, t);
  return t;
}

// The grey value halfway between the dots and the pixels around them, on average.
int32_t midpoint(const TextureRow& t) {
  const int64_t dots = int64_t(t.dots1) + t.dots2;
  return dots ? int32_t(int64_t(t.midpoints) / (2 * dots)) : 0;
}

bool isTexture(const TextureRow& t, int32_t bs) {
  const int64_t area = int64_t(bs) * bs;
  return t.dots1 * kTextureShare >= area || (int64_t(t.dots1) + t.dots2) * kTextureWideShare >= area;
}

bool continuesTexture(const TextureRow& t, int32_t bs) { return t.dots1 * kTextureEdgeShare >= int64_t(bs) * bs; }

// Makes b a fine texture of two classes split at threshold.
void thresholdTexture(const uint8_t* block, int32_t stride, int32_t bs, int32_t threshold, BlockData& b) {
  const int64_t area = int64_t(bs) * bs;
  int64_t nD = 0, sD = 0, sAll = 0;
  for (int32_t y = 0; y < bs; ++y) {
    const uint8_t* r = block + ptrdiff_t(y) * stride;
    for (int32_t x = 0; x < bs; ++x) {
      const bool dark = r[x] <= threshold;
      nD += dark;
      sD += dark ? r[x] : 0;
      sAll += r[x];
    }
  }
  const int64_t nL = area - nD, sL = sAll - sD;
  const double mean = double(sAll) / double(area);
  b.type = 0;
  b.texture = true;
  b.threshold = threshold;
  b.darkFraction = float(double(nD) / double(area));
  b.darkMean = float(nD ? double(sD) / double(nD) : mean);
  b.lightMean = float(nL ? double(sL) / double(nL) : mean);
}

}  // namespace

void checkSegmentationBytes(int32_t width, int32_t height, int32_t blockSize, int32_t upsample, bool detectEdge,
                            uint64_t pageBytes) {
  if (blockSize < 1 || upsample < 1) return;
  const double bytes =
      segmentationBytes(uint32_t(width), uint32_t(height), uint32_t(blockSize), uint32_t(upsample), detectEdge) +
      double(pageBytes);
  if (bytes <= double(kMaxSegmentationBytes)) return;
  constexpr double kMiB = 1 << 20;
  ORV_THROW("Orvane::DjVu::Seg::checkSegmentationBytes", errOperationFailed,
            String::format("Segmenter planes of %dx%d pixels (upsample %d, block size %d) would take %llu MB in all; "
                           "a page may take %llu MB",
                           width, height, upsample, blockSize, (unsigned long long)std::ceil(bytes / kMiB),
                           (unsigned long long)(kMaxSegmentationBytes >> 20)));
}

void SegmenterInternal::prepareGray(int32_t width, int32_t height, const uint8_t* pixels, int32_t stride,
                                    int32_t photometric) {
  static const char* const kFunc = "Orvane::DjVu::Seg::SegmenterInternal::prepareGray";
  if (uint32_t(photometric) >= ImageUtils::kColorPhotometricCount) {
    ORV_THROW(kFunc, errInvalidParam, "Unknown photometric!");
  }
  if (blockSize < kMinBlockSize || upsample < 1 || upsample > kMaxUpsample || width < 1 || height < 1) {
    ORV_THROW_CODE(kFunc, errInvalidParam);
  }
  const uint64_t bs = uint64_t(blockSize), u = uint64_t(upsample);
  const uint64_t W = uint64_t(width) * u, H = uint64_t(height) * u;
  const uint64_t blocksX = (W + bs - 1) / bs, blocksY = (H + bs - 1) / bs;
  const uint64_t planeStride = bs * (blocksX + 2 * kBorderBlocks);
  const uint64_t planeRows = bs * (blocksY + 2 * kBorderBlocks);
  const uint64_t planeBytes = planeStride * planeRows;
  // Every plane and table of the run is counted before the first is made.
  checkSegmentationBytes(width, height, blockSize, upsample, detectEdge, 0);
  // Every byte is written: the page (enlarged) here, the rest by extendEdges.
  grayBuffer.setSize(uint32_t(planeBytes), uint32_t(planeBytes));
  grayBorder = 2 * blockSize;
  gray.width = int32_t(W);
  gray.height = int32_t(H);
  gray.stride = int32_t(planeStride);
  gray.pixels = grayBuffer.getBuffer() + ptrdiff_t(grayBorder) * gray.stride + grayBorder;
  pageWidth = width;
  pageHeight = height;

  uint32_t hist[256] = {};
  const int32_t bpp = ImageUtils::colorBpp(photometric);
  for (int32_t y = 0; y < height; ++y) {
    throwIfCancelled();
    const uint8_t* s = pixels + ptrdiff_t(y) * stride;
    uint8_t* d = gray.row(y);
    switch (photometric) {
      case ImageUtils::kPhotometricRGB:
        for (int32_t x = 0; x < width; ++x, s += 3) d[x] = uint8_t(ImageUtils::luminance(s[0], s[1], s[2]));
        break;
      case ImageUtils::kPhotometricBGR:
        for (int32_t x = 0; x < width; ++x, s += 3) d[x] = uint8_t(ImageUtils::luminance(s[2], s[1], s[0]));
        break;
      default:  // grey, and the Y byte of YCbCr
        for (int32_t x = 0; x < width; ++x) d[x] = s[ptrdiff_t(x) * bpp];
        break;
    }
    for (int32_t x = 0; x < width; ++x) ++hist[d[x]];
  }
  levelCount = 0;
  for (uint32_t n : hist) levelCount += n != 0;

  if (upsample > 1) {
    // Bottom row first, each row right to left: every destination lies at or after its source, so no source
    // pixel is overwritten before it is read.
    const int32_t uu = upsample;
    for (int32_t y = height - 1; y >= 0; --y) {
      throwIfCancelled();
      const uint8_t* src = gray.row(y);
      for (int32_t k = uu - 1; k >= 0; --k) {
        uint8_t* dst = gray.row(y * uu + k);
        if (k == 0 && y == 0) {
          for (int32_t x = width - 1; x >= 0; --x) std::memset(dst + ptrdiff_t(x) * uu, src[x], size_t(uu));
        } else {
          for (int32_t x = 0; x < width; ++x) std::memset(dst + ptrdiff_t(x) * uu, src[x], size_t(uu));
        }
      }
    }
  }
  extendEdges(grayBuffer.getBuffer(), grayBuffer.getSize(), gray);
}

void SegmenterInternal::bulr() {
  if (blurred.pixels) return;
  if (!gray.pixels) {
    ORV_THROW("Orvane::DjVu::Seg::SegmenterInternal::bulr", errOperationFailed, "No grayimage prepared.");
  }
  const uint32_t bytes = grayBuffer.getSize();
  blurredBuffer.setSize(bytes, bytes);  // every byte is written: the image area here, the rest by extendEdges
  blurred = gray;
  blurred.pixels = blurredBuffer.getBuffer() + (gray.pixels - grayBuffer.getBuffer());
  const int32_t W = gray.width, H = gray.height;
  std::memcpy(blurred.row(0), gray.row(0), size_t(W));
  for (int32_t y = 1; y + 1 < H; ++y) {
    throwIfCancelled();
    const uint8_t* c = gray.row(y);
    const uint8_t* up = c - gray.stride;
    const uint8_t* dn = c + gray.stride;
    uint8_t* d = blurred.row(y);
    d[0] = c[0];
    for (int32_t x = 1; x + 1 < W; ++x) {
      const uint32_t sum = uint32_t(up[x - 1]) + 2u * up[x] + up[x + 1] +
                           2u * (uint32_t(c[x - 1]) + 2u * c[x] + c[x + 1]) + dn[x - 1] + 2u * dn[x] + dn[x + 1];
      d[x] = uint8_t(sum >> 4);
    }
    d[W - 1] = c[W - 1];
  }
  if (H > 1) std::memcpy(blurred.row(H - 1), gray.row(H - 1), size_t(W));
  extendEdges(blurredBuffer.getBuffer(), blurredBuffer.getSize(), blurred);
}

namespace {

// One segmentation pass over the blocks of the analysed area: analysis, thresholding and the vote.
class BlockPass {
 public:
  BlockPass(SegmenterInternal& s, Grid& grid, const PlaneView& out, const PlaneView& map)
      : s_(s), grid_(grid), out_(out), map_(map), half_(s.blockSize / 2), side_(s.blockSize + 2 * half_),
        countRow_(chooseTextureRowCount()) {}

  void run() {
    const int32_t bs = s_.blockSize;
    for (int32_t i = 0; i < grid_.blocksY; ++i) {
      throwIfCancelled();
      for (int32_t j = 0; j < grid_.blocksX; ++j) {
        BlockData& b = analysed(j, i);
        continueTexture(j, i, b);
        if (b.type == 0) {
          const int32_t t = b.threshold;
          for (int32_t y = i * bs; y < (i + 1) * bs; ++y) {
            const uint8_t* g = s_.gray.row(y) + j * bs;
            uint8_t* o = out_.row(y) + j * bs;
            for (int32_t x = 0; x < bs; ++x) o[x] = g[x] > t ? kWhite : kInk;
          }
          if (b.texture) map_.row(i)[j] = kMapTexture;
        } else {
          const uint8_t v = voteInk(j, i) ? kInk : kWhite;
          for (int32_t y = i * bs; y < (i + 1) * bs; ++y) std::memset(out_.row(y) + j * bs, v, size_t(bs));
          map_.row(i)[j] = kMapVoted;
        }
      }
    }
  }

 private:
  BlockData& analysed(int32_t j, int32_t i) {
    BlockData& b = grid_.at(j, i);
    if (b.type == -1) {
      const int32_t bs = s_.blockSize;
      const bool inside = j >= 0 && j < grid_.blocksX && i >= 0 && i < grid_.blocksY;
      // The window of a block at the page's edge stays inside the page (where the page is that large): the
      // white border would otherwise draw an edge along every picture that reaches the edge.
      int32_t x0 = j * bs - half_, y0 = i * bs - half_;
      if (inside && s_.blurred.width >= side_) x0 = std::clamp(x0, 0, s_.blurred.width - side_);
      if (inside && s_.blurred.height >= side_) y0 = std::clamp(y0, 0, s_.blurred.height - side_);
      b = SegmenterInternal::analyseWindow(s_.blurred.row(y0) + x0, s_.blurred.stride, side_, bs, s_.upsample);
      if (inside && s_.fineTextures) {
        const TextureRow t = countTexture(countRow_, block(j, i), s_.gray.stride, bs);
        if (isTexture(t, bs)) thresholdTexture(block(j, i), s_.gray.stride, bs, midpoint(t), b);
      }
    }
    return b;
  }

  const uint8_t* block(int32_t j, int32_t i) const { return s_.gray.row(i * s_.blockSize) + j * s_.blockSize; }

  // Makes block (j, i) a fine texture when it continues one of its four neighbours'.
  void continueTexture(int32_t j, int32_t i, BlockData& b) {
    if (!s_.fineTextures || b.texture) return;
    if (!analysed(j - 1, i).texture && !analysed(j + 1, i).texture && !analysed(j, i - 1).texture &&
        !analysed(j, i + 1).texture) {
      return;
    }
    const int32_t bs = s_.blockSize;
    const TextureRow t = countTexture(countRow_, block(j, i), s_.gray.stride, bs);
    if (continuesTexture(t, bs)) thresholdTexture(block(j, i), s_.gray.stride, bs, midpoint(t), b);
  }

  // Whether a one-class block is foreground, by the classes of its four neighbours.
  bool voteInk(int32_t j, int32_t i) {
    const BlockData* n[4] = {&analysed(j - 1, i), &analysed(j + 1, i), &analysed(j, i - 1), &analysed(j, i + 1)};
    float wD = 0, sD = 0, qD = 0, wL = 0, sL = 0, qL = 0;
    bool anyTwoClass = false;
    for (const BlockData* nb : n) {
      if (nb->type != 0) continue;
      anyTwoClass = true;
      const double r = nb->darkFraction, m1 = nb->darkMean, m2 = nb->lightMean;
      wD += float(2.0 * r);
      sD += float(2.0 * r * m1);
      qD += float(2.0 * r * m1 * m1);
      wL += float(2.0 * (1.0 - r));
      sL += float(2.0 * (1.0 - r) * m2);
      qL += float(2.0 * (1.0 - r) * m2 * m2);
    }
    if (!anyTwoClass) {
      for (const BlockData* nb : {n[0], n[2]}) {  // left and above, not doubled
        const double r = nb->darkFraction, m1 = nb->darkMean, m2 = nb->lightMean;
        wD += float(r);
        sD += float(r * m1);
        qD += float(r * m1 * m1);
        wL += float(1.0 - r);
        sL += float((1.0 - r) * m2);
        qL += float((1.0 - r) * m2 * m2);
      }
    }
    const BlockData& self = grid_.at(j, i);
    const double c = self.darkMean, d = self.lightMean;
    const double eD = 2.0 * c * sD - qD - wD * c * c;
    const double eL = 2.0 * d * sL - qL - wL * d * d;
    const double scoreD = eD / 4.0 - 2.0 * kLn2 * wD;
    const double scoreL = eL / 4.0 - 2.0 * kLn2 * wL;
    return scoreD > scoreL;
  }

  SegmenterInternal& s_;
  Grid& grid_;
  const PlaneView& out_;
  const PlaneView& map_;
  const int32_t half_, side_;
  const TextureRowCount countRow_;
};

}  // namespace

void SegmenterInternal::runPipeline(uint8_t* mask, int32_t maskStride, int32_t left, int32_t top, int32_t width,
                                    int32_t height) {
  static const char* const kFunc = "Orvane::DjVu::Seg::SegmenterInternal::runPipeline";
  if (!gray.pixels) ORV_THROW(kFunc, errOperationFailed, "No grayimage prepared.");
  if (left != 0 || top != 0 || width != pageWidth || height != pageHeight) ORV_THROW_CODE(kFunc, errInvalidParam);
  const int32_t maskBytes = (width + 7) / 8;
  if (levelCount == 1) {
    const uint8_t fill = useFgIfEmpty ? 0x00 : 0xFF;
    for (int32_t y = 0; y < height; ++y) std::memset(mask + ptrdiff_t(y) * maskStride, fill, size_t(maskBytes));
    return;
  }
  bulr();

  // prepareGray checked that planes of this layout stay below 2 GB; the output plane and the map are smaller.
  const int32_t bs = blockSize;
  Grid grid;
  grid.blocksX = (gray.width + bs - 1) / bs;
  grid.blocksY = (gray.height + bs - 1) / bs;
  grid.rowLength = grid.blocksX + 2;
  const int32_t WA = grid.blocksX * bs, HA = grid.blocksY * bs;

  Orvane::ByteArray outBuffer;
  const int32_t outStride = WA + 2 * kOutBorder;
  const uint64_t outBytes = uint64_t(outStride) * uint64_t(HA + 2 * kOutBorder);
  outBuffer.setSize(uint32_t(outBytes), uint32_t(outBytes));
  fillCancellable(outBuffer.getBuffer(), kWhite, size_t(outBytes));
  const PlaneView out{WA, HA, outStride, outBuffer.getBuffer() + ptrdiff_t(kOutBorder) * outStride + kOutBorder};

  Orvane::ByteArray mapBuffer;
  const int32_t mapStride = grid.blocksX + 2 * kMapBorder;
  const uint64_t mapBytes = uint64_t(mapStride) * uint64_t(grid.blocksY + 2 * kMapBorder);
  mapBuffer.setSize(uint32_t(mapBytes), uint32_t(mapBytes));
  std::memset(mapBuffer.getBuffer(), kMapThresholded, size_t(mapBytes));
  const PlaneView map{grid.blocksX, grid.blocksY, mapStride,
                      mapBuffer.getBuffer() + ptrdiff_t(kMapBorder) * mapStride + kMapBorder};

  const uint32_t gridCount = uint32_t(grid.rowLength) * uint32_t(grid.blocksY + 2);
  grid.blocks.setSize(gridCount, gridCount);
  for (BlockData& b : grid.blocks) b = BlockData();

  BlockPass(*this, grid, out, map).run();
  if (levelCount > kEdgeLevelCount && detectEdge) edgeDetect(out);
  // The vote fills paper far from any two-class block with ink, which only block deletion takes
  // away again: a page of two grey values (a black-and-white page stored as grey or colour) needs it
  // too, or its mask would be mostly ink. Its shapes are kept as they are, without noise deletion
  // and expansion.
  deleteBlock(out, map);
  if (levelCount > kCleanupLevelCount) {
    deleteNoise(out, map);
    expand(out, map);
  }

  reduceToMask(out, upsample, width, height, mask, maskStride);
}

void SegmenterInternal::reduceToMask(const PlaneView& out, int32_t u, int32_t width, int32_t height, uint8_t* mask,
                                     int32_t maskStride) {
  if (u == 1) {
    _Orv_Internal_NS_::packBytesToBits(out.pixels, out.stride, width, height, mask, maskStride);
    return;
  }
  // A page pixel is white when any pixel of its u × u square is.
  Orvane::ByteArray rowBuffer{uint32_t(width), uint32_t(width)};
  uint8_t* row = rowBuffer.getBuffer();
  for (int32_t y = 0; y < height; ++y) {
    throwIfCancelled();
    std::memset(row, 0, size_t(width));
    for (int32_t k = 0; k < u; ++k) {
      const uint8_t* o = out.row(y * u + k);
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* sq = o + ptrdiff_t(x) * u;
        uint8_t any = 0;
        for (int32_t m = 0; m < u; ++m) any |= sq[m];
        row[x] |= any;
      }
    }
    _Orv_Internal_NS_::packBytesToBits(row, width, width, 1, mask + ptrdiff_t(y) * maskStride, maskStride);
  }
}

void segmentImage(const uint8_t* pixels, int32_t stride, int32_t photometric, int32_t width, int32_t height,
                  const SegmenterParams* params, uint8_t* mask, int32_t maskStride, int32_t dpi) {
  SegmenterInternal s(params, dpi);
  s.prepareGray(width, height, pixels, stride, photometric);
  s.runPipeline(mask, maskStride, 0, 0, width, height);
}

}  // namespace Orvane::DjVu::Seg
