// Mask rendering: drawing a JB2 page's shapes, scaled to a target size, into grey, RGB, BGR or YCbCr pixels.
#pragma once

#include <cstdint>

#include "jb2/jb2_render_index.h"
#include "jb2/jb2_shape.h"

namespace _Orv_Internal_NS_ {

// A foreground image whose samples ink the page: width × height samples of 1 or 3 bytes, stride bytes a row.
struct ForegroundImage {
  const uint8_t* pixels = nullptr;
  int32_t stride = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Everything a render reads of its page.
struct MaskPage {
  const RenderIndex* index = nullptr;
  // The index's shapes by y; may be null.
  const RenderShapes* byY = nullptr;
  // The page's shapes, whose colours a render may check once before drawing rows; may be null.
  const Orvane::DjVu::JB2::ShapeList* shapes = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  ForegroundImage fg;
};

// Where a render writes: the tile {x, y, width, height} of the target, dst its first pixel.
struct MaskTile {
  uint8_t* dst = nullptr;
  int32_t dstStride = 0;
  uint32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t targetWidth = 0, targetHeight = 0;
};

// Sizes the index to the page height and lists every shape under each row it covers, each list ordered by x
// (equal x keep the shape order), and lists the same shapes once each by y in byY. A shape starting at or below
// the page bottom, or reaching past it, is left out. Does nothing when the index has entries.
void buildRenderIndex(RenderIndex& index, RenderShapes& byY, const Orvane::DjVu::JB2::ShapeList& shapes,
                      uint32_t pageHeight);

// Draws the tile of the page scaled to the tile's target size (both non-zero). photometric 0 RGB, 1 BGR,
// 2 grey, 3 YCbCr; another code throws errOperationFailed "Unsupported Photometric!". A null rect or a
// tile not inside the target throws errInvalidParam; both before any pixel is written. An empty tile
// writes and allocates nothing. The SSE2 build runs when Orvane_Win32::hasSSE2() answers true.
void resampleMask(const MaskTile& tile, const MaskPage& page, uint32_t photometric, bool alphaOutput,
                  bool boxFilter);

// The two builds of resampleMask's work after its argument checks.
void resampleMaskPlain(const MaskTile& tile, const MaskPage& page, uint32_t photometric, bool alphaOutput,
                       bool boxFilter);
#if defined(__SSE2__)
void resampleMaskSSE2(const MaskTile& tile, const MaskPage& page, uint32_t photometric, bool alphaOutput,
                      bool boxFilter);
#endif

// Over output of one grey row of a shrink, from the sums (S, C) of each of its n pixels at sums[2k]: where
// C is not 0 the byte q becomes q + trunc((S − C × q) / area) (the increment truncated, then added, no
// clamp); the other bytes stay.
void writeGreyOverRow(uint8_t* out, const float* sums, uint32_t n, float area);
#if defined(__SSE2__)
void writeGreyOverRowSSE2(uint8_t* out, const float* sums, uint32_t n, float area);
#endif

// Four output columns of a shrink whose sums are taken from bit rows (bit 7 of byte 0 the first pixel). Column j
// of the group weighs the pixels first + offset[j] … on (offset[0] = 0) with the weights of its lane j in
// `positions` rows of four floats of the weight table, from row `weights` on (0 past the column's own weights);
// all of the group's pixels lie in the 57 bits read from first, at most 32 a column, and `mask` holds them
// (highest bit first) so that a row without ink there is passed with one test.
struct BitGroup {
  uint64_t mask;
  uint32_t first;
  uint32_t weights;
  uint8_t positions;
  uint8_t offset[4];
};

// Where the sums of one bit row go: each of `count` accumulator rows gets the row's sums times its weight.
// Rows hold TS floats a column (the channels, then the coverage), four columns for every group, 16-byte aligned.
struct BitRowTargets {
  float* const* rows;
  const float* weights;
  uint32_t count;
};

// Adds one bit row (readable 8 bytes past its last pixel's byte) drawn in one ink (TS − 1 channel bytes; a
// covered pixel has coverage 1) to the targets, group
// by group: a column's coverage sum is its weights of covered pixels added in pixel order from 0, its channel
// sums the same with each weight times the channel, and each sum times a target's weight is added to that
// target's column. Groups without ink are passed; `inked` has room for `count` group numbers. TS is 2 or 4.
template <int TS>
void addBitRow(const BitRowTargets& to, const uint8_t* bits, const BitGroup* groups, uint32_t count, const float* table,
               const uint8_t* ink, uint32_t* inked);
#if defined(__SSE2__)
template <int TS>
void addBitRowSSE2(const BitRowTargets& to, const uint8_t* bits, const BitGroup* groups, uint32_t count,
                   const float* table, const uint8_t* ink, uint32_t* inked);
#endif

// Grey of a colour given as bytes B, G, R: (15 B + 75 G + 38 R + 64) >> 7.
inline uint8_t greyOf(uint32_t b, uint32_t g, uint32_t r) { return uint8_t((15 * b + 75 * g + 38 * r + 64) >> 7); }

// Y, Cb, Cr of the bytes B, G, R (Y 0..255, chroma centred on 128).
void bgrToYCbCr(const uint8_t bgr[3], uint8_t ycc[3]);

}  // namespace _Orv_Internal_NS_
