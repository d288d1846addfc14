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

// Four columns at a time, one per lane: each lane holds its column's 32 pixels from its first on, and position i
// adds its weight where the lane's top bit is set (+0 elsewhere, which leaves the sum as it is). The groups with
// ink are listed first, so that the sums of one group need not wait on the test of the next.
template <int TS>
void addBitRowSSE2(const BitRowTargets& to, const uint8_t* bits, const BitGroup* groups, uint32_t count,
                   const float* table, const uint8_t* ink, uint32_t* inked) {
  static_assert(TS == 2 || TS == 4, "grey or colour sums");
  constexpr int kChannels = TS - 1;
  uint32_t n = 0;
  for (uint32_t g = 0; g < count; ++g) {
    const BitGroup& gr = groups[g];
    const uint64_t window = maskscaling::loadBits(bits + (gr.first >> 3)) << (gr.first & 7);
    inked[n] = g;
    n += (window & gr.mask) != 0;
  }
  __m128 v[kChannels];
  bool coloured = false;  // black ink adds +0 to every channel sum
  for (int ch = 0; ch < kChannels; ++ch) v[ch] = _mm_set1_ps(float(ink[ch])), coloured |= ink[ch] != 0;
  const __m128 zero = _mm_setzero_ps();
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t g = inked[i];
    const BitGroup& gr = groups[g];
    const uint64_t window = maskscaling::loadBits(bits + (gr.first >> 3)) << (gr.first & 7);
    __m128i lanes = _mm_set_epi32(int32_t(uint32_t((window << gr.offset[3]) >> 32)),
                                  int32_t(uint32_t((window << gr.offset[2]) >> 32)),
                                  int32_t(uint32_t((window << gr.offset[1]) >> 32)), int32_t(uint32_t(window >> 32)));
    const float* w = table + size_t(gr.weights) * 4;
    const float* const wEnd = w + size_t(gr.positions) * 4;
    __m128 cover = zero;
    __m128 sum[kChannels];
    for (int ch = 0; ch < kChannels; ++ch) sum[ch] = zero;
    if (coloured) {
      for (; w != wEnd; w += 4) {
        const __m128 set = _mm_castsi128_ps(_mm_srai_epi32(lanes, 31));
        lanes = _mm_slli_epi32(lanes, 1);
        const __m128 wi = _mm_load_ps(w);
        cover = _mm_add_ps(cover, _mm_and_ps(set, wi));
        for (int ch = 0; ch < kChannels; ++ch) sum[ch] = _mm_add_ps(sum[ch], _mm_and_ps(set, _mm_mul_ps(wi, v[ch])));
      }
    } else {
      // 0 + the first weight is that weight.
      cover = _mm_and_ps(_mm_castsi128_ps(_mm_srai_epi32(lanes, 31)), _mm_load_ps(w));
      for (w += 4; w != wEnd; w += 4) {
        lanes = _mm_slli_epi32(lanes, 1);
        cover = _mm_add_ps(cover, _mm_and_ps(_mm_castsi128_ps(_mm_srai_epi32(lanes, 31)), _mm_load_ps(w)));
      }
    }
    for (uint32_t a = 0; a < to.count; ++a) {
      const __m128 k = _mm_set1_ps(to.weights[a]);
      float* o = to.rows[a] + size_t(g) * 4 * TS;
      const __m128 c = _mm_mul_ps(cover, k);
      if constexpr (TS == 2) {
        const __m128 s = _mm_mul_ps(sum[0], k);
        _mm_store_ps(o, _mm_add_ps(_mm_load_ps(o), _mm_unpacklo_ps(s, c)));
        _mm_store_ps(o + 4, _mm_add_ps(_mm_load_ps(o + 4), _mm_unpackhi_ps(s, c)));
      } else {
        __m128 c0 = _mm_mul_ps(sum[0], k), c1 = _mm_mul_ps(sum[1], k), c2 = _mm_mul_ps(sum[2], k), c3 = c;
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        _mm_store_ps(o, _mm_add_ps(_mm_load_ps(o), c0));
        _mm_store_ps(o + 4, _mm_add_ps(_mm_load_ps(o + 4), c1));
        _mm_store_ps(o + 8, _mm_add_ps(_mm_load_ps(o + 8), c2));
        _mm_store_ps(o + 12, _mm_add_ps(_mm_load_ps(o + 12), c3));
      }
    }
  }
}

template void addBitRowSSE2<2>(const BitRowTargets&, const uint8_t*, const BitGroup*, uint32_t, const float*,
                               const uint8_t*, uint32_t*);
template void addBitRowSSE2<4>(const BitRowTargets&, const uint8_t*, const BitGroup*, uint32_t, const float*,
                               const uint8_t*, uint32_t*);

}  // namespace _Orv_Internal_NS_

#endif  // __SSE2__
