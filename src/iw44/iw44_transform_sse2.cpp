// SSE2 build of the IW44 column lifting kernels: eight samples at a time at scale 1.
#include "iw44/iw44_transform_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace Orvane {
namespace DjVu {
namespace IW44 {

namespace {

// Copies each 16-bit sample into both halves of its 32-bit lane, then shifts right arithmetically
// by 16, sign-extending the lower four samples to 32 bits; hi32 does the same for the upper four.
inline __m128i lo32(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i hi32(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }
// The low 16 bits of each 32-bit lane, as the plain kernels' int16_t casts keep them.
inline __m128i low16(__m128i lo, __m128i hi) {
  // Shifting left then arithmetically right by 16 sign-extends each lane's low half, so the
  // saturating pack never saturates and values wrap: 40000 becomes -25536.
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16), _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
}
inline __m128i load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// (9 (a + b) - c - d + round) >> shift for one half of the lanes.
template <int kRound, int kShift>
inline __m128i fourTap(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i t = _mm_add_epi32(a, b);
  // Builds 9 (a + b) as 8 (a + b) + (a + b) in 32-bit lanes, where sums of 16-bit inputs cannot
  // overflow.
  const __m128i t9 = _mm_add_epi32(_mm_slli_epi32(t, 3), t);
  // The arithmetic shift rounds toward minus infinity: with a + b = -1, c = d = 0, (-9 + 8) >> 4
  // gives -1.
  return _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(t9, c), d), _mm_set1_epi32(kRound)), kShift);
}

template <int kRound, int kShift>
inline __m128i fourTap8(const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d, int x) {
  // Unaligned loads of eight samples from each row at x; callers only pass an x with x + 8 <=
  // count.
  const __m128i va = load(a + x), vb = load(b + x), vc = load(c + x), vd = load(d + x);
  return low16(fourTap<kRound, kShift>(lo32(va), lo32(vb), lo32(vc), lo32(vd)),
               fourTap<kRound, kShift>(hi32(va), hi32(vb), hi32(vc), hi32(vd)));
}

void predictGeneric(int16_t* dst, const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d, int count,
                    size_t s) {
  // Only unit-step rows are vectorised; other steps go to the plain kernel whole.
  if (s != 1) return kColumnKernelsPlain.predictGeneric(dst, a, b, c, d, count, s);
  int x = 0;
  for (; x + 8 <= count; x += 8) store(dst + x, _mm_sub_epi16(load(dst + x), fourTap8<8, 4>(a, b, c, d, x)));
  // The remaining samples, fewer than eight, go to the plain kernel at step 1: with count 21, two
  // vector passes cover 0 to 15 and the plain kernel covers 16 to 20.
  if (x < count) kColumnKernelsPlain.predictGeneric(dst + x, a + x, b + x, c + x, d + x, count - x, 1);
}

void predictPair(int16_t* dst, const int16_t* a, const int16_t* b, int count, size_t s) {
  if (s != 1) return kColumnKernelsPlain.predictPair(dst, a, b, count, s);
  const __m128i one = _mm_set1_epi32(1);
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m128i va = load(a + x), vb = load(b + x);
    // In 32 bits, 32767 + 32767 + 1 does not overflow before the shift.
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(lo32(va), lo32(vb)), one), 1);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(hi32(va), hi32(vb)), one), 1);
    store(dst + x, _mm_sub_epi16(load(dst + x), low16(lo, hi)));
  }
  if (x < count) kColumnKernelsPlain.predictPair(dst + x, a + x, b + x, count - x, 1);
}

void predictCopy(int16_t* dst, const int16_t* a, int count, size_t s) {
  if (s != 1) return kColumnKernelsPlain.predictCopy(dst, a, count, s);
  int x = 0;
  for (; x + 8 <= count; x += 8) store(dst + x, _mm_sub_epi16(load(dst + x), load(a + x)));
  if (x < count) kColumnKernelsPlain.predictCopy(dst + x, a + x, count - x, 1);
}

void update(int16_t* dst, const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d, int count,
            size_t s) {
  if (s != 1) return kColumnKernelsPlain.update(dst, a, b, c, d, count, s);
  int x = 0;
  // The same four-tap sum as the prediction, with rounding 16 and shift 5, added rather than
  // subtracted.
  for (; x + 8 <= count; x += 8) store(dst + x, _mm_add_epi16(load(dst + x), fourTap8<16, 5>(a, b, c, d, x)));
  if (x < count) kColumnKernelsPlain.update(dst + x, a + x, b + x, c + x, d + x, count - x, 1);
}

// The initialiser's order must follow the field order of ColumnKernels.
const ColumnKernels kKernels = {predictGeneric, predictPair, predictCopy, update};

}  // namespace

const ColumnKernels* const kColumnKernelsSSE2 = &kKernels;

}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane

#else

namespace Orvane {
namespace DjVu {
namespace IW44 {
// Null tells callers to use kColumnKernelsPlain.
const ColumnKernels* const kColumnKernelsSSE2 = nullptr;
}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane

#endif
