// The SSE2 build of the mask renderer: the plain build's workers over the SSE2 float row operations, and its
// SSE2 row kernels.
#include "djv_maskscaling.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

#include "djv_maskscaling_impl.h"
#include "djv_resample_rows.h"

namespace _Orv_Internal_NS_ {

void resampleMaskSSE2(const MaskTile& tile, const MaskPage& page, uint32_t photometric, bool alphaOutput,
                      bool boxFilter) {
  maskscaling::resampleMaskT<maskscaling::Sse2MaskOps>(tile, page, photometric, alphaOutput, boxFilter);
}

// Four pixels at a time: the same float operations as the plain row, the covered pixels blended in.
void writeGreyOverRowSSE2(uint8_t* out, const float* sums, uint32_t n, float area) {
  const __m128 w = _mm_set1_ps(area);
  const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi32(0xFF);
  uint32_t k = 0;
  for (; k + 4 <= n; k += 4, sums += 8) {
    const __m128 a = _mm_loadu_ps(sums), b = _mm_loadu_ps(sums + 4);
    const __m128 s = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 c = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128i covered = _mm_castps_si128(_mm_cmpneq_ps(c, _mm_setzero_ps()));
    if (_mm_movemask_epi8(covered) == 0) continue;
    int32_t bytes;
    std::memcpy(&bytes, out + k, sizeof(bytes));
    const __m128i q = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
    const __m128 d = _mm_div_ps(_mm_sub_ps(s, _mm_mul_ps(c, _mm_cvtepi32_ps(q))), w);
    // uint8_t(q + increment): the low byte of the 32-bit sum.
    const __m128i r = _mm_and_si128(_mm_add_epi32(q, _mm_cvttps_epi32(d)), low);
    const __m128i v = _mm_or_si128(_mm_and_si128(covered, r), _mm_andnot_si128(covered, q));
    bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, zero), zero));
    std::memcpy(out + k, &bytes, sizeof(bytes));
  }
  writeGreyOverRow(out + k, sums, n - k, area);
}

}  // namespace _Orv_Internal_NS_

#endif  // __SSE2__
