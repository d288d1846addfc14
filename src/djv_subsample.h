// Colour layers of a page at 1/s of its resolution, averaged over the pixels a mask assigns to the layer.
#pragma once

#include <cstdint>

namespace Orvane::DjVu::ImageUtils {

// Largest subsample factor of a colour layer: the per-column sums of one cell band are 16-bit and hold
// 12 × 12 × 255.
constexpr int32_t kMaxSubsample = 12;

// Writes the layer size for factor s: (ceil(width / s), ceil(height / s)). Throws errInvalidParam for a null
// result pointer ("errInvalidParam"), s = 0 ("inSubsample must be positive integer.") and s > 12 ("This
// function doesn't support over 12 inSubsample.").
void estimateSubsampledSize(int32_t subsample, int32_t width, int32_t height, int32_t* subWidth,
                            int32_t* subHeight);

// Writes the subWidth × subHeight layer of a width × height page into dst (top row first, dstStride bytes per
// row, the page's photometric code 0..3). subWidth and subHeight must be the size estimateSubsampledSize gives
// for `subsample`. Each layer pixel averages the page pixels of its cell that belong to the layer (mask bit or
// byte white when invert is 1, ink when invert is 0; packed mask when isPacked is 1, byte mask otherwise); a cell
// counts as measured when more than minCount pixels belong. Cells that are not measured are filled coarse to
// fine from the measured ones around them; cells that nothing reaches get the mean of the measured cells (255
// when there are none). Cells are laid out from the bottom-left corner with the smallest factor r ≤ subsample
// that gives the same layer size, the factor readers infer from the page and layer sizes.
// Throws errInvalidParam: a bad factor (as estimateSubsampledSize), "There is a mismatch between srcWidth and
// subWidth" for sizes that do not match, "Unknown photometric!" for another code. Nothing is written then.
void subsampleWithMask(const uint8_t* src, int32_t srcStride, int32_t photometric, int32_t width, int32_t height,
                       int32_t subsample, const uint8_t* mask, int32_t maskStride, int32_t isPacked, uint8_t* dst,
                       int32_t dstStride, int32_t subWidth, int32_t subHeight, int32_t invert, uint32_t minCount);

// A page's mask beside the same mask with its white area eroded (erodeMask): white that survives the erosion is
// clear paper, white that does not lies beside a mark. Both packed (isPacked 1) or both byte masks. The page's
// resolution tells how thin its text can be.
struct LayerMasks {
  const uint8_t* mask = nullptr;
  int32_t maskStride = 0;
  const uint8_t* eroded = nullptr;
  int32_t erodedStride = 0;
  int32_t isPacked = 0;
  int32_t dpi = 0;  // the page's resolution (0 unknown)
};

// The colour layers of a page coded under its mask, laid out, checked and filled as by subsampleWithMask (the
// function named in the errors is their own). Both tell a fine mix, where marks and white alternate pixel by
// pixel (a halftone, a dither), from marks on paper by the openness of the area around a cell: the share of
// its white pixels that survive the erosion; from 200 dpi also by its marks' edge: marks that are mostly edge
// (dots of a pixel or a few, the light end of a halftone) are a fine mix however open. In a fine mix each
// layer keeps the average of its own pixels, so that the tone the eye averages is kept.
//
// Foreground: a cell with ink takes the colour of its ink: the mean of its mask pixels whose contrast to the
// cell's clear paper is near the strongest, not the mean of an antialiased edge; in a fine mix, the mean of
// all its mask pixels (a blend of the two between). Cells without ink are filled.
void subsampleForeground(const uint8_t* src, int32_t srcStride, int32_t photometric, int32_t width, int32_t height,
                         int32_t subsample, const LayerMasks& masks, uint8_t* dst, int32_t dstStride,
                         int32_t subWidth, int32_t subHeight);

// Background: a cell with more than minCount pixels of its own (clear pixels, or all white ones when
// averageClear is false) is measured from them, blended towards the mean of the white pixels around it (about
// 9 page pixels wide) as far as it lies in a fine mix; a cell wholly in a fine mix with fewer is measured from
// the white pixels around it, however few its own. Other cells are filled from the measured ones around them,
// as by subsampleWithMask.
void subsampleBackground(const uint8_t* src, int32_t srcStride, int32_t photometric, int32_t width, int32_t height,
                         int32_t subsample, const LayerMasks& masks, uint8_t* dst, int32_t dstStride,
                         int32_t subWidth, int32_t subHeight, uint32_t minCount, bool averageClear);

// The page encoder's minCount of subsampleBackground for cells of `cell` × `cell` pixels: a cell is measured
// from its own pixels when more than two thirds of it are its own.
constexpr uint32_t backgroundMinCount(uint32_t cell) {
  return 6 * cell * cell / 9;
}

}  // namespace Orvane::DjVu::ImageUtils

namespace _Orv_Internal_NS_ {

// The cell side a reader infers for a width × height page with a subWidth × subHeight layer: the smallest
// r ≤ subsample with ceil(width / r) = subWidth and ceil(height / r) = subHeight; 0 when none fits.
int32_t subsampleCellSize(int32_t subsample, int32_t width, int32_t height, int32_t subWidth, int32_t subHeight);

}  // namespace _Orv_Internal_NS_
