// SSE2 form of the texture row count: the plain form's tests, sixteen pixels at a time.
#include "segmenter/djv_segmenter_texture.h"

#if defined(__SSE2__)

#include <emmintrin.h>

namespace Orvane::DjVu::Seg {

namespace {

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// 0xFF where a − b ≥ kTextureStep (unsigned bytes).
inline __m128i stepBelow(__m128i a, __m128i b) {
  const __m128i below = _mm_subs_epu8(_mm_subs_epu8(a, b), _mm_set1_epi8(char(kTextureStep - 1)));
  return _mm_xor_si128(_mm_cmpeq_epi8(below, _mm_setzero_si128()), _mm_set1_epi8(char(0xFF)));
}

// The dot mask at distance k of the sixteen pixels v with neighbours a, b (across) and c, e (down), and the
// pairwise rounded mean of the neighbours.
inline __m128i dots(__m128i v, __m128i a, __m128i b, __m128i c, __m128i e, __m128i& around) {
  const __m128i lo = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, e));
  const __m128i hi = _mm_max_epu8(_mm_max_epu8(a, b), _mm_max_epu8(c, e));
  around = _mm_avg_epu8(_mm_avg_epu8(a, b), _mm_avg_epu8(c, e));
  return _mm_or_si128(stepBelow(lo, v), stepBelow(v, hi));
}

inline uint32_t popcount16(__m128i mask) { return uint32_t(__builtin_popcount(uint32_t(_mm_movemask_epi8(mask)))); }

}  // namespace

void countTextureRowSSE2(const uint8_t* row, ptrdiff_t stride, int32_t n, TextureRow& t) {
  const uint8_t *u1 = row - stride, *d1 = row + stride, *u2 = row - 2 * stride, *d2 = row + 2 * stride;
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;  // two 64-bit lanes of byte sums
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i v = load(row + x);
    __m128i around1, around2;
    const __m128i m1 = dots(v, load(row + x - 1), load(row + x + 1), load(u1 + x), load(d1 + x), around1);
    const __m128i m2 = _mm_andnot_si128(
        m1, dots(v, load(row + x - 2), load(row + x + 2), load(u2 + x), load(d2 + x), around2));
    t.dots1 += popcount16(m1);
    t.dots2 += popcount16(m2);
    const __m128i any = _mm_or_si128(m1, m2);
    const __m128i around = _mm_or_si128(_mm_and_si128(m1, around1), _mm_and_si128(m2, around2));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(any, v), zero));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(around, zero));
  }
  alignas(16) uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
  t.midpoints += lanes[0] + lanes[1];
  if (x < n) countTextureRowPlain(row + x, stride, n - x, t);
}

}  // namespace Orvane::DjVu::Seg

#endif
