// Colour conversion into IW44 planes and the forward lifting wavelet transform.
#include "iw44/iw44_transform.h"
#include "iw44/iw44_transform_kernels.h"

#include <algorithm>
#include <cstdlib>

#include "djv_imageutils.h"
#include "orv_error.h"
#include "orv_string.h"
#include "orv_win32util.h"

namespace Orvane {
namespace DjVu {
namespace IW44 {

namespace {

constexpr int kBlockSide = 32;     // planes are whole blocks of 32 x 32 coefficients
constexpr int kSampleShift = 6;    // plane samples are pixel values times 64
constexpr int kLargestScale = 16;  // five scales: 1, 2, 4, 8, 16
// In the row direction the update of short rows reads a missing odd neighbour whose index is
// below this as the row's last odd sample, which is what the inverse transform of the format
// undoes; further out, and in columns, a missing neighbour is 0.
constexpr int kRowEdgeReach = 9;
constexpr int kRowEdgeMinSamples = 4;

int roundUpToBlock(int n) { return (n + kBlockSide - 1) / kBlockSide * kBlockSide; }

// Luma of an RGB pixel; the three weights sum to 65536.
inline int lumaOf(int r, int g, int b) { return (19946 * r + 39891 * g + 5699 * b) >> 16; }
inline int cbOf(int r, int g, int b) { return std::clamp((34193 * b - 11398 * r - 22795 * g) >> 16, -128, 127); }
inline int crOf(int r, int g, int b) { return (30393 * r - 26594 * g - 3799 * b) >> 16; }
inline int16_t sample(int v) { return int16_t(v * (1 << kSampleShift)); }
// Luminance of a grey-form layer: 127 - luma decodes back to the luma exactly.
inline int16_t greySample(int luma) { return sample(127 - luma); }

// One row of samples p[0], p[s], ... p[(n - 1) s], lifted in place.
void liftRow(int16_t* p, size_t s, int n) {
  if (n < 2) return;
  const ptrdiff_t s1 = ptrdiff_t(s), s3 = 3 * ptrdiff_t(s);
  // Predict every odd sample from the even ones, which the predict step leaves untouched.
  auto predictEdge = [&](int k) {
    int16_t* q = p + size_t(k) * s;
    *q = int16_t(*q - (k + 1 < n ? (q[-s1] + q[s1] + 1) >> 1 : q[-s1]));
  };
  int k = 1;
  predictEdge(k);
  for (k = 3; k + 3 < n; k += 2) {
    int16_t* q = p + size_t(k) * s;
    *q = int16_t(*q - ((9 * (q[-s1] + q[s1]) - q[-s3] - q[s3] + 8) >> 4));
  }
  for (; k < n; k += 2) predictEdge(k);
  // Update every even sample from the new odd ones.
  const int lastOdd = (n & 1) ? n - 2 : n - 1;
  auto odd = [&](int i) -> int {
    if (i < 0) return 0;
    if (i < n) return p[size_t(i) * s];
    if (n >= kRowEdgeMinSamples && i < kRowEdgeReach) return p[size_t(lastOdd) * s];
    return 0;
  };
  auto updateEdge = [&](int j) {
    int16_t* q = p + size_t(j) * s;
    *q = int16_t(*q + ((9 * (odd(j - 1) + odd(j + 1)) - odd(j - 3) - odd(j + 3) + 16) >> 5));
  };
  int j = 0;
  for (; j < 4 && j < n; j += 2) updateEdge(j);
  for (; j + 3 < n; j += 2) {
    int16_t* q = p + size_t(j) * s;
    *q = int16_t(*q + ((9 * (q[-s1] + q[s1]) - q[-s3] - q[s3] + 16) >> 5));
  }
  for (; j < n; j += 2) updateEdge(j);
}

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

void liftColumns(Plane& plane, int s, const int16_t* zeros, const ColumnKernels& k) {
  const int n = (plane.getHeight() + s - 1) / s;
  const int count = (plane.getWidth() + s - 1) / s;
  if (n < 2) return;
  auto line = [&](int k) -> int16_t* { return plane.row(k * s); };
  for (int i = 1; i < n; i += 2) {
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
  // Zero row standing for the missing odd neighbours of the column update.
  int16_t* zeros = static_cast<int16_t*>(std::calloc(plane.getStride(), sizeof(int16_t)));
  if (!zeros) ORV_THROW("Orvane::DjVu::IW44::forwardTransform", errOutOfMemory, "errOutOfMemory");
  const ColumnKernels& kernels =
      kColumnKernelsSSE2 && Orvane_Win32::hasSSE2() ? *kColumnKernelsSSE2 : kColumnKernelsPlain;
  const int width = plane.getWidth();
  const int height = plane.getHeight();
  for (int s = 1; s <= kLargestScale; s *= 2) {
    const int n = (width + s - 1) / s;
    for (int yy = 0; yy < height; yy += s) liftRow(plane.row(yy), size_t(s), n);
    liftColumns(plane, s, zeros, kernels);
  }
  std::free(zeros);
}

}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane
