// SSE2 forms of the resampler's float row operations: the plain forms' operations, four floats at a time.
#include "djv_resample.h"

#if defined(__SSE2__)

#include <emmintrin.h>

namespace _Orv_Internal_NS_ {

// dst[i] = src[i] × k, four floats per step with unaligned loads and stores, so rows need no
// 16-byte start; the last n mod 4 floats go one at a time.
void scaleRowSSE2(float* dst, const float* src, int32_t n, float k) {
  const __m128 kk = _mm_set1_ps(k);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_loadu_ps(src + i), kk));
  for (; i < n; ++i) dst[i] = src[i] * k;
}

void addRowSSE2(float* dst, const float* src, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(dst + i, _mm_add_ps(_mm_loadu_ps(dst + i), _mm_loadu_ps(src + i)));
  for (; i < n; ++i) dst[i] += src[i];
}

void addScaledRowSSE2(float* dst, const float* src, int32_t n, float k) {
  const __m128 kk = _mm_set1_ps(k);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm_storeu_ps(dst + i, _mm_add_ps(_mm_loadu_ps(dst + i), _mm_mul_ps(_mm_loadu_ps(src + i), kk)));
  }
  for (; i < n; ++i) dst[i] += src[i] * k;
}

// Each float is divided by k, clamped to 0..255 and truncated toward zero, so with k = 4 the
// values 600, 1022 and −3 give 150, 255 and 0.
void convertRowSSE2(uint8_t* out, const float* src, int32_t n, float k) {
  const __m128 kk = _mm_set1_ps(k);
  const __m128 lo = _mm_setzero_ps();
  const __m128 hi = _mm_set1_ps(255.0f);
  int32_t i = 0;
  // Sixteen floats per step fill exactly one 16-byte store.
  for (; i + 16 <= n; i += 16) {
    __m128i q[4];
    for (int g = 0; g < 4; ++g) {
      const __m128 v = _mm_min_ps(_mm_max_ps(_mm_div_ps(_mm_loadu_ps(src + i + 4 * g), kk), lo), hi);
      q[g] = _mm_cvttps_epi32(v);
    }
    // Values are 0..255, so the saturating packs keep them exactly.
    const __m128i w = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), w);
  }
  // For fewer than sixteen left, four per step are packed into the low 32 bits and written byte by
  // byte, so no store reaches past out[n − 1].
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_min_ps(_mm_max_ps(_mm_div_ps(_mm_loadu_ps(src + i), kk), lo), hi);
    const __m128i q = _mm_cvttps_epi32(v);
    const __m128i w = _mm_packus_epi16(_mm_packs_epi32(q, q), _mm_setzero_si128());
    const uint32_t four = uint32_t(_mm_cvtsi128_si32(w));
    out[i] = uint8_t(four);
    out[i + 1] = uint8_t(four >> 8);
    out[i + 2] = uint8_t(four >> 16);
    out[i + 3] = uint8_t(four >> 24);
  }
  // The scalar tail gives the same results as the vector steps: divide, clamp, truncate.
  for (; i < n; ++i) {
    float v = src[i] / k;
    v = v > 0.0f ? v : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    out[i] = uint8_t(int32_t(v));
  }
}

}  // namespace _Orv_Internal_NS_

#endif  // __SSE2__
