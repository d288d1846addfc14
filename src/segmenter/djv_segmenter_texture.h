// The dots of a fine texture (a dither, a checkerboard, a screen finer than the segmenter's blur) along one row
// of the grey plane, in a plain and an SSE2 form that count the same.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Orvane::DjVu::Seg {

// A dot of a fine texture at distance k is a pixel this much or more below (or above) the four pixels k away
// across and down: twice the segmenter's edge step, above the grain of a scanned tint.
constexpr int32_t kTextureStep = 48;

// What a run of pixels holds: dots at distance 1, dots at distance 2 (and not 1), and the sum over the dots
// of each one's value plus the mean of its four neighbours (rounded up pairwise: ((a + b + 1) / 2 +
// (c + d + 1) / 2 + 1) / 2), which is twice the value halfway between them.
struct TextureRow {
  uint32_t dots1 = 0;
  uint32_t dots2 = 0;
  uint64_t midpoints = 0;
};

// Adds to t the dots of the n pixels from row (rows at stride; two pixels before and after them and two rows
// above and below readable).
using TextureRowCount = void (*)(const uint8_t* row, ptrdiff_t stride, int32_t n, TextureRow& t);
void countTextureRowPlain(const uint8_t* row, ptrdiff_t stride, int32_t n, TextureRow& t);
#if defined(__SSE2__)
void countTextureRowSSE2(const uint8_t* row, ptrdiff_t stride, int32_t n, TextureRow& t);
#endif
// The SSE2 form when the processor runs it (Orvane_Win32::hasSSE2), else the plain one: chosen once a page.
TextureRowCount chooseTextureRowCount();

}  // namespace Orvane::DjVu::Seg
