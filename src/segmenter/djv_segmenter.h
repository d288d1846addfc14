// Foreground/background segmenter: its parameters, working planes and the clean-up passes over its output plane.
#pragma once

#include <algorithm>
#include <cstdint>

#include "orv_misc.h"

namespace Orvane::DjVu::Seg {

// The resolution that the sizes of the parameters (block size, largest noise object) and of the clean-up
// passes are given for: a page of another dpi is segmented with every size scaled by its dpi over this one,
// so that it is cut as the same page at 300 dpi would be.
constexpr int32_t kReferenceDpi = 300;
// A page stated above this resolution is segmented with the sizes of this one: its blocks (128 px) hold a
// letter, and the planes' border of two blocks stays small beside any page.
constexpr int32_t kMaxScaledDpi = 2400;

// Segmenter settings, embedded in the page parameters (profile element "segmenter"), given for a page of
// kReferenceDpi.
struct SegmenterParams {
  int32_t blockSize = 16;         // "block-size", 4 or more
  int32_t maxSizeOfNoiseObj = 4;  // "max-size-of-noise-obj", 0 to 64
  int32_t noiseHueThreshold = 8;  // "noise-hue-threshold", 0 to 256
  int32_t upsample = 1;           // "upsample", 1 to 16
  bool detectEdge = false;        // "detect-edge"
  bool thickenShapes = false;     // "thicken-shapes"
  bool useFgIfEmpty = false;      // "use-fg-if-empty"

  bool operator!=(const SegmenterParams& o) const {
    return blockSize != o.blockSize || maxSizeOfNoiseObj != o.maxSizeOfNoiseObj ||
           noiseHueThreshold != o.noiseHueThreshold || upsample != o.upsample || detectEdge != o.detectEdge ||
           thickenShapes != o.thickenShapes || useFgIfEmpty != o.useFgIfEmpty;
  }
  bool operator==(const SegmenterParams& o) const { return !(*this != o); }
};

// Analysis of one block of the grey plane.
struct BlockData {
  int32_t type = -1;          // -1 not yet analysed, 0 two classes, 1 uniform, 2 one class
  float darkFraction = 0.0f;  // share of the analysed pixels in the dark class (0 unless two classes)
  float darkMean = 0.0f;      // mean grey value of the dark class (the block's mean with one class)
  float lightMean = 0.0f;     // mean grey value of the light class (the block's mean with one class)
  int32_t threshold = 0;      // largest grey value of the dark class
  // A fine texture (a dither, a checkerboard, a screen finer than the blur): thresholded between its two
  // levels, whatever its blurred window says, and left as it is by noise deletion and expansion.
  bool texture = false;
};

// A length of `value` pixels at kReferenceDpi, at `dpi` (1 or more), rounded.
constexpr int32_t scaledLength(int64_t value, int32_t dpi) {
  return int32_t((value * dpi + kReferenceDpi / 2) / kReferenceDpi);
}

// How far noise deletion's contrast test reads around a region at kReferenceDpi (noiseMargin, at the
// page's dpi).
inline constexpr int32_t kNoiseMargin = 2;

// Block map entries: a block thresholded by its analysis, filled by the neighbour vote, or a fine texture
// (thresholded too).
inline constexpr uint8_t kMapThresholded = 255;
inline constexpr uint8_t kMapVoted = 0;
inline constexpr uint8_t kMapTexture = 128;

// Fine textures are looked for on pages of at least this resolution, where the strokes of text are 2 pixels
// wide or more: below it a line of text is as fine as a dither.
constexpr int32_t kFineTextureDpi = 200;

// The layout of the planes: 255 around the grey and blurred planes, in blocks; the readable border of the
// output plane for the clean-up passes, in pixels; 255 around the block map, in blocks. The output
// plane's border is the one of every page, so that segmentationBytes counts the plane runPipeline makes:
// 8 pixels, or the largest noiseMargin (the one at kMaxScaledDpi, 16) when that is more, as noise
// deletion reads that far around a region at the area's edge.
inline constexpr int32_t kBorderBlocks = 2;
inline constexpr int32_t kOutBorder = std::max(8, scaledLength(kNoiseMargin, kMaxScaledDpi));
inline constexpr int32_t kMapBorder = 2;

// The most memory the planes and tables of one page's segmentation may take, in bytes, with the copy
// of the page and the mask that the page encoder makes for it (the caller's own pixels aside). The
// planes grow with the square of the upsample: a 300 dpi letter page (2550 x 3300) takes 1.2 GB a
// plane at upsample 12, four such planes and their tables in all (5 GB), so without a bound on their
// sum one page could take any memory. 2 GB lets a letter page go to upsample 7 (1.7 GB), a page of
// 20000 x 20000 pixels be segmented as it is, and keeps every plane within the 2 GB that one array
// can hold.
inline constexpr uint64_t kMaxSegmentationBytes = uint64_t(1) << 31;

// The bytes of the planes and tables that segmenting a width × height page with blocks of `blockSize`
// (1 or more) pixels enlarged `upsample` times makes at most: the grey and blurred planes, the output
// plane, the block map, the block grid, the plane and the level tables of the largest region block
// deletion meets (one as large as the analysed area), and the rows of edge detection with
// `detectEdge`. In double precision, so that no size of 32 bits overflows it: exact below 2^53.
constexpr double segmentationBytes(uint32_t width, uint32_t height, uint32_t blockSize, uint32_t upsample,
                                   bool detectEdge) {
  const uint64_t bs = blockSize;
  const uint64_t blocksX = (uint64_t(width) * upsample + bs - 1) / bs;
  const uint64_t blocksY = (uint64_t(height) * upsample + bs - 1) / bs;
  const double WA = double(blocksX * bs), HA = double(blocksY * bs);
  const double grayAndBlurred = 2 * (WA + 2.0 * kBorderBlocks * bs) * (HA + 2.0 * kBorderBlocks * bs);
  const double output = (WA + 2 * kOutBorder) * (HA + 2 * kOutBorder);
  const double blocks = double(blocksX) * double(blocksY);
  const double blockMap = double(blocksX + 2 * kMapBorder) * double(blocksY + 2 * kMapBorder);
  const double grid = double(blocksX + 2) * double(blocksY + 2) * sizeof(BlockData);
  const double region = (WA + 2) * (HA + 2) + blocks * (sizeof(uint64_t) + 2 * sizeof(uint32_t) + 1);
  const double edgeRows = detectEdge ? 3 * WA * sizeof(double) : 0;
  return grayAndBlurred + output + blockMap + grid + region + edgeRows;
}

// Block sizes: the candidate thresholds need a window of a few values; and the planes have a border of two
// blocks, so even a page of one pixel (with its mask of one byte) needs planes of about 52 × (block size)²
// bytes in all: from 6426 on they take more than a page may (kMaxSegmentationBytes), and every page fails.
constexpr int32_t kMinBlockSize = 4;
constexpr int32_t kMaxBlockSize = 6425;
static_assert(segmentationBytes(1, 1, kMaxBlockSize, 1, true) + 1 <= double(kMaxSegmentationBytes) &&
              segmentationBytes(1, 1, kMaxBlockSize + 1, 1, false) > double(kMaxSegmentationBytes));

// The block size that a page of `dpi` is cut in for a profile's `blockSize` (given for kReferenceDpi):
// scaled by dpi / kReferenceDpi (a dpi of 0 or below, the resolution unknown, taken as kReferenceDpi, one
// above kMaxScaledDpi as kMaxScaledDpi), rounded, within kMinBlockSize .. kMaxBlockSize; a block size
// outside those bounds is answered as it is, for prepareGray to refuse.
int32_t scaledBlockSize(int32_t blockSize, int32_t dpi);

// Throws errOperationFailed, naming the page's size, the upsample, the block size and the bytes, when
// the planes of segmenting the page (segmentationBytes) with the `pageBytes` that the caller makes for
// it (a copy of the page, the mask) would take more than kMaxSegmentationBytes. prepareGray asks
// before its first plane, and the page encoder before it makes its copy of a page that it segments.
// Block sizes and upsamples below 1 are left to prepareGray, which refuses them.
void checkSegmentationBytes(int32_t width, int32_t height, int32_t blockSize, int32_t upsample, bool detectEdge,
                            uint64_t pageBytes);

// A plane inside a larger buffer: pixels outside the view but inside the buffer are readable.
struct PlaneView {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  uint8_t* pixels = nullptr;  // the first pixel of the view

  uint8_t* row(int32_t y) const { return pixels + ptrdiff_t(y) * stride; }
};

// The state of one segmentation, on the caller's stack. Planes hold 0 for ink and 255 for white.
struct SegmenterInternal {
  // Copies the parameters (the defaults when params is null), their sizes scaled from kReferenceDpi to the
  // page's dpi (a dpi of 0 or below, the resolution unknown, is taken as kReferenceDpi, one above
  // kMaxScaledDpi as kMaxScaledDpi): the block size by dpi / 300 within kMinBlockSize .. kMaxBlockSize (one
  // outside them is kept as it is, for prepareGray to refuse), the largest noise object, an area, by the
  // square of that.
  explicit SegmenterInternal(const SegmenterParams* params = nullptr, int32_t dpi = kReferenceDpi);

  int32_t blockSize;
  int64_t blockArea;  // blockSize², 64-bit so that no block size wraps it
  int32_t maxSizeOfNoiseObj;
  int32_t noiseMargin;  // noise deletion's contrast test reads this far around a region (2 px at 300 dpi)
  int32_t noiseHueThreshold;
  int32_t upsample;
  bool detectEdge;
  bool thickenShapes;
  bool useFgIfEmpty;
  bool fineTextures;  // whether blocks are tested for a fine texture (a page of kFineTextureDpi or more)

  // The grey plane (border = 2 × blockSize around the image) and the blurred plane of the same layout.
  PlaneView gray;
  int32_t grayBorder = 0;
  PlaneView blurred;
  int32_t levelCount = 0;  // distinct grey values of the page
  Orvane::ByteArray grayBuffer;
  Orvane::ByteArray blurredBuffer;

  // The page's size in pixels, before upsampling (set by prepareGray).
  int32_t pageWidth = 0;
  int32_t pageHeight = 0;

  // Builds the grey plane of a width × height page (photometric 0..3: RGB, BGR, grey, YCbCr), enlarged
  // upsample times by pixel replication, inside a border of 2 × blockSize that repeats the nearest page
  // pixel, and counts its grey levels.
  // Throws errInvalidParam "Unknown photometric!" for another code, errInvalidParam for a blockSize below 4,
  // an upsample outside 1..16 or a side below 1, and errOperationFailed when the segmentation would hold
  // more than kMaxSegmentationBytes (segmentationBytes); all of these before anything is allocated.
  void prepareGray(int32_t width, int32_t height, const uint8_t* pixels, int32_t stride, int32_t photometric);
  // Builds the blurred plane from the grey plane, once, its border repeating the nearest blurred pixel.
  // Throws errOperationFailed "No grayimage prepared." before prepareGray.
  void bulr();
  // Segments the rectangle (always the whole page: 0, 0, pageWidth, pageHeight, else errInvalidParam) into
  // the packed mask: pageHeight rows of ceil(pageWidth / 8) bytes at maskStride, 1 white, 0 ink.
  void runPipeline(uint8_t* mask, int32_t maskStride, int32_t left, int32_t top, int32_t width, int32_t height);

  // Brings an output plane of (width × upsample) × (height × upsample) pixels to the page: a page pixel is
  // white when any pixel of its upsample × upsample square is non-zero; packs the result into the mask.
  static void reduceToMask(const PlaneView& out, int32_t upsample, int32_t width, int32_t height, uint8_t* mask,
                           int32_t maskStride);

  // Analyses a window of side × side values (rows at stride) for a block of blockSize pixels of a plane
  // enlarged `upsample` times: one uniform class, one class, or a threshold between a dark and a light class.
  static BlockData analyseWindow(const uint8_t* window, int32_t stride, int32_t side, int32_t blockSize,
                                 int32_t upsample);

  // The clean-up passes, each in place on the output plane `out` (the analysed area, WA × HA, whose buffer
  // has a readable border of at least 8 pixels and noiseMargin on every side: runPipeline's has kOutBorder).
  // They read the grey plane (edge detection), the blurred plane (noise deletion, with noiseMargin pixels
  // readable around the area) and the block map (block deletion: one entry per block of the area, 0 for a
  // vote-filled block).

  // Splits ink blobs along strong grey edges: an ink pixel on an edge turns white when both its neighbours
  // across the edge are ink. Never turns white into ink.
  void edgeDetect(const PlaneView& out);
  // Erases every ink region that reaches into a vote-filled block and inverts what the region encloses,
  // except that ink which is more than 32 grey levels darker than the region (and the boxes it encloses)
  // around it stays ink: black lines on a coloured fill, text on dark paper.
  void deleteBlock(const PlaneView& out, const PlaneView& blockMap);
  // Erases small isolated specks and regions that hardly differ from their surroundings in the blurred
  // plane. Does nothing when noiseHueThreshold is 0.
  // Regions that start in a fine texture of the block map (kMapTexture), when one is given, are kept.
  void deleteNoise(const PlaneView& out, const PlaneView& blockMap = PlaneView());
  // Fills notches (a white pixel with three or four ink neighbours turns ink) or, with thickenShapes, grows
  // every shape by its white 4-neighbours; never inside a fine texture of the block map, when one is given.
  void expand(const PlaneView& out, const PlaneView& blockMap = PlaneView());
};

}  // namespace Orvane::DjVu::Seg

namespace Orvane::DjVu::Seg {

// Segments a width × height page (photometric 0..3) of `dpi` dots per inch into the packed mask: height rows
// of ceil(width / 8) meaningful bytes at maskStride, a set bit white (paper and pictures), a clear bit ink
// (text and lines). A null params means the defaults; their sizes are scaled to the page's dpi as
// SegmenterInternal's constructor says. Bad parameters, codes and sizes throw as SegmenterInternal::prepareGray
// does, before the mask is touched. A cancel request (Orvane::requestCancel) throws between rows.
void segmentImage(const uint8_t* pixels, int32_t stride, int32_t photometric, int32_t width, int32_t height,
                  const SegmenterParams* params, uint8_t* mask, int32_t maskStride, int32_t dpi = kReferenceDpi);

}  // namespace Orvane::DjVu::Seg
