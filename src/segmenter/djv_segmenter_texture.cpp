/*
 * Counts fine-texture dots along a grey row. Each pixel is first tested against its four
 * neighbours one pixel away, and only if that fails against the four two pixels away. Each dot
 * adds its value plus the rounded mean of the neighbours that flagged it. chooseTextureRowCount
 * returns this plain loop or the SSE2 one, which also passes the tail of its row here.
 */
#include "segmenter/djv_segmenter_texture.h"

#include <algorithm>

#include "orv_win32util.h"

namespace Orvane::DjVu::Seg {

namespace {

// Rounds halves up, so roundedMean(3, 4) is 4, as _mm_avg_epu8 does; this keeps both forms'
// midpoints equal.
inline int32_t roundedMean(int32_t a, int32_t b) { return (a + b + 1) >> 1; }

}  // namespace

void countTextureRowPlain(const uint8_t* row, ptrdiff_t stride, int32_t n, TextureRow& t) {
  const uint8_t *u1 = row - stride, *d1 = row + stride, *u2 = row - 2 * stride, *d2 = row + 2 * stride;
  for (int32_t x = 0; x < n; ++x) {
    const int32_t v = row[x];
    const int32_t a1 = row[x - 1], b1 = row[x + 1], c1 = u1[x], e1 = d1[x];
    const int32_t a2 = row[x - 2], b2 = row[x + 2], c2 = u2[x], e2 = d2[x];
    const int32_t lo1 = std::min(std::min(a1, b1), std::min(c1, e1));
    const int32_t hi1 = std::max(std::max(a1, b1), std::max(c1, e1));
    const int32_t lo2 = std::min(std::min(a2, b2), std::min(c2, e2));
    const int32_t hi2 = std::max(std::max(a2, b2), std::max(c2, e2));
    if (lo1 - v >= kTextureStep || v - hi1 >= kTextureStep) {
      ++t.dots1;
      t.midpoints += uint64_t(v + roundedMean(roundedMean(a1, b1), roundedMean(c1, e1)));
    } else if (lo2 - v >= kTextureStep || v - hi2 >= kTextureStep) {
      ++t.dots2;
      t.midpoints += uint64_t(v + roundedMean(roundedMean(a2, b2), roundedMean(c2, e2)));
    }
  }
}

TextureRowCount chooseTextureRowCount() {
#if defined(__SSE2__)
  if (Orvane_Win32::hasSSE2()) return countTextureRowSSE2;
#endif
  return countTextureRowPlain;
}

}  // namespace Orvane::DjVu::Seg
