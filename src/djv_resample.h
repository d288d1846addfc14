// Image scaling for 1- to 4-byte pixels (copy, bilinear enlargement, tent-filtered shrink) and its float row kernels.
#pragma once

#include <cstdint>

#include "orv_misc.h"

namespace Orvane::DjVu::Imaging {

// A rectangle of the target image in target pixels.
struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Scales src (srcWidth × srcHeight pixels of a photometric code 0..7, whose bytes are treated as independent
// channels) to dstWidth × dstHeight and writes the rectangle rect of the scaled image into dst: rect.height
// rows of rect.width pixels from dst's first byte, dstStride bytes apart. Equal sizes copy; a target smaller in
// both directions is the area average of the bilinear surface; anything else is bilinear interpolation with
// target pixel u sampling source position u × (srcWidth / dstWidth). The SSE2 build runs when
// Orvane_Win32::hasSSE2() answers true; both builds give the same bytes.
// Throws errInvalidParam ("errInvalidParam") for null buffers, a zero size or a rectangle not inside the target,
// and "Unknown photometric!" for a code above 7.
void resample(int32_t photometric, const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight,
              uint8_t* dst, int32_t dstStride, int32_t dstWidth, int32_t dstHeight, const Rect& rect);

}  // namespace Orvane::DjVu::Imaging

namespace _Orv_Internal_NS_ {

// One target column of a shrink: how many source sample positions its left boundary moves across to reach the
// next column's, and where the boundary lies inside its first source sample (0 ≤ fraction < 1).
struct SHRINK_MAP {
  int32_t count = 0;
  float fraction = 0.0f;
};

// Bytes per pixel of a code 0..7; another code throws errInvalidParam "Unknown photometric!".
int32_t getBpp(int32_t photometric);

// Fills map with the boundaries of target columns first … first + columns for a source sample step of scale
// (map gets columns + 1 entries; entry j describes column first + j). Stops at the first boundary whose sample
// and the one after it are not both inside srcWidth. Answers the number of columns whose next boundary was
// recorded (fully described).
int32_t buildResampleMap(Orvane::SimpleArray<SHRINK_MAP, 1>& map, int32_t first, int32_t columns, float scale,
                         int32_t srcWidth);

// Float row operations; the plain forms handle all n floats.
void scaleRow(float* dst, const float* src, int32_t n, float k);        // dst[i] = src[i] × k
void addRow(float* dst, const float* src, int32_t n);                   // dst[i] += src[i]
void addScaledRow(float* dst, const float* src, int32_t n, float k);    // dst[i] += src[i] × k
void convertRow(uint8_t* out, const float* src, int32_t n, float k);    // out[i] = src[i] / k, truncated, 0..255

// The SSE2 forms: the same single-precision operations in the same order, four floats at a time, then the rest.
// Built only where the compiler targets SSE2 (kHaveSSE2Build).
#if defined(__SSE2__)
constexpr bool kHaveSSE2Build = true;
void scaleRowSSE2(float* dst, const float* src, int32_t n, float k);
void addRowSSE2(float* dst, const float* src, int32_t n);
void addScaledRowSSE2(float* dst, const float* src, int32_t n, float k);
void convertRowSSE2(uint8_t* out, const float* src, int32_t n, float k);
#else
constexpr bool kHaveSSE2Build = false;
#endif

}  // namespace _Orv_Internal_NS_
