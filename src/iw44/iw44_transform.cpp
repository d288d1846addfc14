// Colour conversion into IW44 planes and the forward lifting wavelet transform.
#include "iw44/iw44_transform.h"
#include "iw44/iw44_transform_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "djv_imageutils.h"
#include "iw44/iw44_map.h"
#include "orv_cancel.h"
#include "orv_error.h"
#include "orv_string.h"
#include "orv_win32util.h"

namespace Orvane {
namespace DjVu {
namespace IW44 {

namespace {

constexpr int kSampleShift = 6;    // plane samples are pixel values times 64
constexpr int kLargestScale = 16;  // five scales: 1, 2, 4, 8, 16
// In the row direction the update of short rows reads a missing odd neighbour whose index is
// below this as the row's last odd sample, which is what the inverse transform of the format
// undoes; further out, and in columns, a missing neighbour is 0.
constexpr int kRowEdgeReach = 9;
constexpr int kRowEdgeMinSamples = 4;

// Planes are whole coefficient blocks.
int roundUpToBlock(int n) { return (n + kBlockSide - 1) / kBlockSide * kBlockSide; }

// The conversion weights are fractions of 65536; a weighted sum is rounded to the nearest integer,
// halves upward, since a floored one leaves every component half a level low and the decoder's
// inverse turns that into a visible shift of red and blue.
constexpr int kWeightShift = 16;
inline int roundedSum(int weighted) { return (weighted + (1 << (kWeightShift - 1))) >> kWeightShift; }
// Luma of an RGB pixel; the three weights sum to 65536, the chroma weights to 0.
inline int lumaOf(int r, int g, int b) { return roundedSum(19946 * r + 39891 * g + 5699 * b); }
inline int cbOf(int r, int g, int b) { return std::clamp(roundedSum(34193 * b - 11398 * r - 22795 * g), -128, 127); }
inline int crOf(int r, int g, int b) { return roundedSum(30393 * r - 26594 * g - 3799 * b); }
inline int16_t sample(int v) { return int16_t(v * (1 << kSampleShift)); }
// Luminance of a grey-form layer: 127 - luma decodes back to the luma exactly.
inline int16_t greySample(int luma) { return sample(127 - luma); }

// Column lifting, done a whole row of columns at a time: rows are the lines' samples, the
// columns are every s-th sample of a row up to `count` of them. The rows never overlap; the plain
// loops of scale 1 vectorise.
#define IW44_COLUMN_LOOP(body)                                 \
  if (s == 1) {                                                \
    for (int x = 0; x < count; ++x) body                       \
  } else {                                                     \
    for (size_t x = 0, e = size_t(count) * s; x < e; x += s) body \
  }

void predictGeneric(int16_t* __restrict dst, const int16_t* __restrict a, const int16_t* __restrict b,
                    const int16_t* __restrict c, const int16_t* __restrict d, int count, size_t s) {
  IW44_COLUMN_LOOP({ dst[x] = int16_t(dst[x] - ((9 * (a[x] + b[x]) - c[x] - d[x] + 8) >> 4)); })
}

void predictPair(int16_t* __restrict dst, const int16_t* __restrict a, const int16_t* __restrict b, int count,
                 size_t s) {
  IW44_COLUMN_LOOP({ dst[x] = int16_t(dst[x] - ((a[x] + b[x] + 1) >> 1)); })
}

void predictCopy(int16_t* __restrict dst, const int16_t* __restrict a, int count, size_t s) {
  IW44_COLUMN_LOOP({ dst[x] = int16_t(dst[x] - a[x]); })
}

// The odd rows may be one and the same zero row, so only dst is restricted.
void update(int16_t* __restrict dst, const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d,
            int count, size_t s) {
  IW44_COLUMN_LOOP({ dst[x] = int16_t(dst[x] + ((9 * (a[x] + b[x]) - c[x] - d[x] + 16) >> 5)); })
}

#undef IW44_COLUMN_LOOP

// One row of samples p[0], p[s], ... p[(n - 1) s], lifted in place. The even and odd samples are
// taken apart into `even` and `odd` (room for (n + 1) / 2 each), so that the long runs of the
// row go through the same kernels as the columns.
void liftRow(int16_t* p, size_t s, int n, const ColumnKernels& k, int16_t* even, int16_t* odd) {
  if (n < 2) return;
  const int evens = (n + 1) / 2, odds = n / 2;
  for (int m = 0; m < odds; ++m) {
    even[m] = p[size_t(2 * m) * s];
    odd[m] = p[size_t(2 * m + 1) * s];
  }
  if (evens > odds) even[evens - 1] = p[size_t(n - 1) * s];

  // Predict every odd sample k = 2m + 1 from the even ones, untouched by this step.
  auto predictEdge = [&](int m) {
    odd[m] = int16_t(odd[m] - (2 * m + 2 < n ? (even[m] + even[m + 1] + 1) >> 1 : even[m]));
  };
  predictEdge(0);
  const int generic = n >= 3 ? (n - 3) / 2 : 0;  // k >= 3 and k + 3 < n
  if (generic > 1) k.predictGeneric(odd + 1, even + 1, even + 2, even, even + 3, generic - 1, 1);
  for (int m = std::max(1, generic); m < odds; ++m) predictEdge(m);

  // Update every even sample j = 2m from the new odd ones.
  auto oddAt = [&](int i) -> int {  // the odd sample of row index i
    if (i < 0) return 0;
    if (i < n) return odd[i / 2];
    if (n >= kRowEdgeMinSamples && i < kRowEdgeReach) return odd[odds - 1];
    return 0;
  };
  auto updateEdge = [&](int m) {
    const int j = 2 * m;
    even[m] = int16_t(even[m] + ((9 * (oddAt(j - 1) + oddAt(j + 1)) - oddAt(j - 3) - oddAt(j + 3) + 16) >> 5));
  };
  const int inner = n >= 4 ? (n - 2) / 2 : 0;  // j >= 4 and j + 3 < n
  for (int m = 0; m < std::min(2, evens); ++m) updateEdge(m);
  if (inner > 2) k.update(even + 2, odd + 1, odd + 2, odd, odd + 3, inner - 2, 1);
  for (int m = std::max(2, inner); m < evens; ++m) updateEdge(m);

  for (int m = 0; m < odds; ++m) {
    p[size_t(2 * m) * s] = even[m];
    p[size_t(2 * m + 1) * s] = odd[m];
  }
  if (evens > odds) p[size_t(n - 1) * s] = even[evens - 1];
}

void liftColumns(Plane& plane, int s, const int16_t* zeros, const ColumnKernels& k) {
  const int n = (plane.getHeight() + s - 1) / s;
  const int count = (plane.getWidth() + s - 1) / s;
  if (n < 2) return;
  auto line = [&](int k) -> int16_t* { return plane.row(k * s); };
  for (int i = 1; i < n; i += 2) {
    Orvane::throwIfCancelled();
    if (i >= 3 && i + 3 < n) {
      k.predictGeneric(line(i), line(i - 1), line(i + 1), line(i - 3), line(i + 3), count, size_t(s));
    } else if (i + 1 < n) {
      k.predictPair(line(i), line(i - 1), line(i + 1), count, size_t(s));
    } else {
      k.predictCopy(line(i), line(i - 1), count, size_t(s));
    }
  }
  auto odd = [&](int i) -> const int16_t* { return (i >= 0 && i < n) ? line(i) : zeros; };
  for (int j = 0; j < n; j += 2) {
    Orvane::throwIfCancelled();
    k.update(line(j), odd(j - 1), odd(j + 1), odd(j - 3), odd(j + 3), count, size_t(s));
  }
}

}  // namespace

const ColumnKernels kColumnKernelsPlain = {predictGeneric, predictPair, predictCopy, update};

Plane::~Plane() { std::free(data_); }

void Plane::allocate(int width, int height) {
  std::free(data_);
  data_ = nullptr;
  width_ = width;
  height_ = height;
  stride_ = size_t(roundUpToBlock(width));
  planeHeight_ = roundUpToBlock(height);
  const size_t count = stride_ * size_t(planeHeight_);
  data_ = static_cast<int16_t*>(std::calloc(count, sizeof(int16_t)));
  if (!data_ && count) {
    ORV_THROW("Orvane::DjVu::IW44::Plane::allocate", errOutOfMemory,
              String::format("No memory for a %d x %d plane", width, height));
  }
}

namespace {

// One row of an RGB (kRed 0) or BGR (kRed 2) layer into one component.
template <int kRed>
void convertRgbRow(const uint8_t* src, int16_t* dst, int width, bool lumaOnly, int component) {
  constexpr int kBlue = 2 - kRed;
  if (lumaOnly) {
    for (int x = 0; x < width; ++x, src += 3) dst[x] = greySample(lumaOf(src[kRed], src[1], src[kBlue]));
  } else if (component == 0) {
    for (int x = 0; x < width; ++x, src += 3) dst[x] = sample(lumaOf(src[kRed], src[1], src[kBlue]) - 128);
  } else if (component == 1) {
    for (int x = 0; x < width; ++x, src += 3) dst[x] = sample(cbOf(src[kRed], src[1], src[kBlue]));
  } else {
    for (int x = 0; x < width; ++x, src += 3) dst[x] = sample(crOf(src[kRed], src[1], src[kBlue]));
  }
}

}  // namespace

bool isColourPhotometric(int32_t photometric) {
  return photometric >= 0 && uint32_t(photometric) < ImageUtils::kColorPhotometricCount;
}

void convertToPlane(const uint8_t* pixels, ptrdiff_t stride, int32_t photometric, bool lumaOnly, int component,
                    Plane& plane) {
  if (!isColourPhotometric(photometric)) {
    ORV_THROW("Orvane::DjVu::IW44::IW44EncoderImpl::decompose", errInvalidParam, "Not supported Photometric.");
  }
  const int width = plane.getWidth();
  const int height = plane.getHeight();
  for (int r = 0; r < height; ++r) {
    Orvane::throwIfCancelled();
    const uint8_t* src = pixels + ptrdiff_t(height - 1 - r) * stride;
    int16_t* dst = plane.row(r);
    switch (photometric) {
      case ImageUtils::kPhotometricRGB:
        convertRgbRow<0>(src, dst, width, lumaOnly, component);
        break;
      case ImageUtils::kPhotometricBGR:
        convertRgbRow<2>(src, dst, width, lumaOnly, component);
        break;
      case ImageUtils::kPhotometricGray:
        for (int x = 0; x < width; ++x) dst[x] = greySample(src[x]);
        break;
      default:  // YCbCr
        if (lumaOnly) {
          for (int x = 0; x < width; ++x) dst[x] = greySample(src[3 * x]);
        } else {
          for (int x = 0; x < width; ++x) dst[x] = sample(src[3 * x + component] - 128);
        }
        break;
    }
  }
}

void forwardTransform(Plane& plane) {
  // A zero row standing for the missing odd neighbours of the column update, then room for the
  // even and odd halves of a row.
  const size_t stride = plane.getStride();
  const std::unique_ptr<int16_t, decltype(&std::free)> rows(
      static_cast<int16_t*>(std::calloc(2 * stride, sizeof(int16_t))), &std::free);
  if (!rows) ORV_THROW("Orvane::DjVu::IW44::forwardTransform", errOutOfMemory, "errOutOfMemory");
  int16_t* zeros = rows.get();
  int16_t* even = zeros + stride;
  int16_t* odd = even + stride / 2;
  const ColumnKernels& kernels =
      kColumnKernelsSSE2 && Orvane_Win32::hasSSE2() ? *kColumnKernelsSSE2 : kColumnKernelsPlain;
  const int width = plane.getWidth();
  const int height = plane.getHeight();
  for (int s = 1; s <= kLargestScale; s *= 2) {
    const int n = (width + s - 1) / s;
    for (int yy = 0; yy < height; yy += s) {
      Orvane::throwIfCancelled();
      liftRow(plane.row(yy), size_t(s), n, kernels, even, odd);
    }
    liftColumns(plane, s, zeros, kernels);
  }
}

}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane
