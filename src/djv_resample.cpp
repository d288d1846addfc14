#include "djv_resample.h"
#include "djv_resample_rows.h"

#include <cstring>

#include "djv_imageutils.h"
#include "orv_cancel.h"
#include "orv_win32util.h"

namespace _Orv_Internal_NS_ {

namespace {

constexpr const char* kFunction = "_Orv_Internal_NS_::resample";

// The tent weights of one fully described shrink column, from its two boundary fractions and its count.
// Each weight is rounded to single precision before it multiplies.
struct TentWeights {
  int32_t count;
  float w0, w1, w2, w3;  // S[p], S[p + 1], S[p + c], S[p + c + 1] (w2, w3 unused below c = 2; w2 is S[p + 2] at c = 1)
};

TentWeights tentWeights(float f0, float f1, int32_t c) {
  TentWeights w{c, 0, 0, 0, 0};
  if (c == 0) {
    w.w0 = (2.0f - (f0 + f1)) * (f1 - f0) / 2.0f;
    w.w1 = (f0 + f1) * (f1 - f0) / 2.0f;
  } else if (c == 1) {
    w.w0 = (1.0f - f0) * (1.0f - f0) / 2.0f;
    w.w1 = (1.0f - f0 * f0 + f1 * (2.0f - f1)) / 2.0f;
    w.w2 = f1 * f1 / 2.0f;
  } else {
    w.w0 = (1.0f - f0) * (1.0f - f0) / 2.0f;
    w.w1 = (2.0f - f0 * f0) / 2.0f;
    w.w2 = (1.0f + f1 * (2.0f - f1)) / 2.0f;
    w.w3 = f1 * f1 / 2.0f;
  }
  return w;
}

// Horizontal shrink pass of one source row into rect-width × Bpp floats. p0 is the first source column; the
// first `full` columns use their tent weights, the rest take scale × S[min(p + 1, srcWidth − 1)].
template <int Bpp>
void accumulateTentRow(const uint8_t* row, const TentWeights* cols, int32_t full, int32_t columns, float* out,
                       float scale, int32_t p0, int32_t srcWidth) {
  int32_t p = p0;
  for (int32_t j = 0; j < full; ++j, out += Bpp) {
    const TentWeights& w = cols[j];
    const uint8_t* s = row + ptrdiff_t(p) * Bpp;
    for (int ch = 0; ch < Bpp; ++ch) {
      float sum = float(s[ch]) * w.w0;
      sum += float(s[Bpp + ch]) * w.w1;
      if (w.count == 1) {
        sum += float(s[2 * Bpp + ch]) * w.w2;
      } else if (w.count >= 2) {
        for (int32_t k = 2; k < w.count; ++k) sum += float(s[k * Bpp + ch]);
        sum += float(s[w.count * Bpp + ch]) * w.w2;
        sum += float(s[(w.count + 1) * Bpp + ch]) * w.w3;
      }
      out[ch] = sum;
    }
    p += w.count;
  }
  const int32_t last = p + 1 < srcWidth ? p + 1 : srcWidth - 1;
  const uint8_t* s = row + ptrdiff_t(last) * Bpp;
  for (int32_t j = full; j < columns; ++j, out += Bpp) {
    for (int ch = 0; ch < Bpp; ++ch) out[ch] = scale * float(s[ch]);
  }
}

// Source sample positions of the target columns of an enlargement.
struct EnlargeColumn {
  int32_t c;      // left source column
  int32_t next;   // c + 1, or c at the right edge
  float dx, omdx;  // weight of next and of c
};

// Horizontal interpolation of one source row for the enlargement: L = dx × P[c + 1] + (1 − dx) × P[c], or P[c]
// at the right edge.
template <int Bpp>
void interpolateRow(const uint8_t* row, const EnlargeColumn* cols, int32_t columns, float* out) {
  for (int32_t j = 0; j < columns; ++j, out += Bpp) {
    const EnlargeColumn& e = cols[j];
    const uint8_t* a = row + ptrdiff_t(e.c) * Bpp;
    if (e.next == e.c) {
      for (int ch = 0; ch < Bpp; ++ch) out[ch] = float(a[ch]);
    } else {
      const uint8_t* b = row + ptrdiff_t(e.next) * Bpp;
      for (int ch = 0; ch < Bpp; ++ch) out[ch] = e.dx * float(b[ch]) + e.omdx * float(a[ch]);
    }
  }
}

struct Job {
  const uint8_t* src;
  int32_t srcStride, srcWidth, srcHeight;
  uint8_t* dst;
  int32_t dstStride, dstWidth, dstHeight;
  Orvane::DjVu::Imaging::Rect rect;
  RowOps ops;
};

template <int Bpp>
void enlarge(const Job& job) {
  const float sx = float(job.srcWidth) / float(job.dstWidth);
  const float sy = float(job.srcHeight) / float(job.dstHeight);
  const int32_t n = job.rect.width * Bpp;
  Orvane::SimpleArray<EnlargeColumn> cols(uint32_t(job.rect.width), uint32_t(job.rect.width));
  for (int32_t j = 0; j < job.rect.width; ++j) {
    const float g = sx * float(job.rect.x + j);
    int32_t c = int32_t(g);
    const float dx = g - float(c);
    if (c > job.srcWidth - 1) c = job.srcWidth - 1;
    cols[uint32_t(j)] = {c, c + 1 < job.srcWidth ? c + 1 : c, dx, 1.0f - dx};
  }
  // Two cached interpolated source rows (slot = source row & 1) and the blend row.
  FloatRows rows(3, uint64_t(n), kFunction, "resample");
  int32_t cached[2] = {-1, -1};
  auto interpolated = [&](int32_t r) {
    float* h = rows.row(r & 1);
    if (cached[r & 1] != r) {
      interpolateRow<Bpp>(job.src + ptrdiff_t(r) * job.srcStride, cols.getBuffer(), job.rect.width, h);
      cached[r & 1] = r;
    }
    return h;
  };
  float* blend = rows.row(2);
  for (int32_t i = 0; i < job.rect.height; ++i) {
    Orvane::throwIfCancelled();
    const float v = sy * float(job.rect.y + i);
    int32_t r = int32_t(v);
    const float dy = v - float(r);
    if (r > job.srcHeight - 1) r = job.srcHeight - 1;
    const float* L = interpolated(r);
    uint8_t* out = job.dst + ptrdiff_t(i) * job.dstStride;
    if (r + 1 >= job.srcHeight) {
      // The bottom source row alone, as the right edge takes its column alone: blending it with itself would
      // lose the last bit (111 × dy + 111 × (1 − dy) gives 110.99999).
      job.ops.convert(out, L, n, 1.0f);
      continue;
    }
    const float* K = interpolated(r + 1);
    // value = K × dy + L × (1 − dy), as the per-pixel formula orders it.
    job.ops.scale(blend, K, rows.padded(), dy);
    job.ops.addScaled(blend, L, rows.padded(), 1.0f - dy);
    job.ops.convert(out, blend, n, 1.0f);
  }
}

template <int Bpp>
void shrink(const Job& job) {
  const float sx = float(job.srcWidth) / float(job.dstWidth);
  const float sy = float(job.srcHeight) / float(job.dstHeight);
  const int32_t n = job.rect.width * Bpp;

  Orvane::SimpleArray<SHRINK_MAP, 1> map;
  const int32_t full = buildResampleMap(map, job.rect.x, job.rect.width, sx, job.srcWidth);
  Orvane::SimpleArray<TentWeights> cols(uint32_t(full) + 1, uint32_t(full) + 1);
  for (int32_t j = 0; j < full; ++j) {
    cols[uint32_t(j)] = tentWeights(map[uint32_t(j)].fraction, map[uint32_t(j) + 1].fraction, map[uint32_t(j)].count);
  }
  const int32_t p0 = int32_t(float(job.rect.x) * sx);

  // Horizontal passes held in a ring keyed by source row: a target row needs rows U … E + 1, at most
  // ceil(sy) + 3 of them, and the next target row starts at E.
  const int32_t ring = int32_t(sy) + 4;
  FloatRows rows(uint64_t(ring) + 1, uint64_t(n), kFunction, "resample");
  Orvane::SimpleArray<int32_t> cached(static_cast<uint32_t>(ring), static_cast<uint32_t>(ring));
  for (int32_t k = 0; k < ring; ++k) cached[uint32_t(k)] = -1;
  auto pass = [&](int32_t r) {
    const int32_t slot = r % ring;
    float* h = rows.row(slot);
    if (cached[uint32_t(slot)] != r) {
      accumulateTentRow<Bpp>(job.src + ptrdiff_t(r) * job.srcStride, cols.getBuffer(), full, job.rect.width, h, sx,
                             p0, job.srcWidth);
      cached[uint32_t(slot)] = r;
    }
    return h;
  };
  float* acc = rows.row(ring);
  const float area = sy * sx;
  const int32_t padded = rows.padded();
  for (int32_t i = 0; i < job.rect.height; ++i) {
    Orvane::throwIfCancelled();
    const int32_t t = job.rect.y + i;
    const float b0 = sy * float(t), b1 = sy * float(t + 1);
    int32_t U = int32_t(b0);
    const int32_t E = int32_t(b1);
    const float f0 = b0 - float(U), f1 = b1 - float(E);
    uint8_t* out = job.dst + ptrdiff_t(i) * job.dstStride;
    if (U + 1 >= job.srcHeight || E + 1 >= job.srcHeight) {
      // The bottom of the image: this row and the rest are the horizontal pass of row U alone.
      if (U > job.srcHeight - 1) U = job.srcHeight - 1;
      const float* h = pass(U);
      for (; i < job.rect.height; ++i) job.ops.convert(job.dst + ptrdiff_t(i) * job.dstStride, h, n, sx);
      break;
    }
    const TentWeights w = tentWeights(f0, f1, E - U);
    job.ops.scale(acc, pass(U), padded, w.w0);
    job.ops.addScaled(acc, pass(U + 1), padded, w.w1);
    if (E == U + 1) {
      job.ops.addScaled(acc, pass(U + 2), padded, w.w2);
    } else if (E >= U + 2) {
      for (int32_t r = U + 2; r < E; ++r) job.ops.add(acc, pass(r), padded);
      job.ops.addScaled(acc, pass(E), padded, w.w2);
      job.ops.addScaled(acc, pass(E + 1), padded, w.w3);
    }
    job.ops.convert(out, acc, n, area);
  }
}

template <int Bpp>
void copyRect(const Job& job) {
  for (int32_t i = 0; i < job.rect.height; ++i) {
    Orvane::throwIfCancelled();
    std::memcpy(job.dst + ptrdiff_t(i) * job.dstStride,
                job.src + ptrdiff_t(job.rect.y + i) * job.srcStride + ptrdiff_t(job.rect.x) * Bpp,
                size_t(job.rect.width) * Bpp);
  }
}

template <int Bpp>
void run(const Job& job) {
  if (job.srcWidth == job.dstWidth && job.srcHeight == job.dstHeight) {
    copyRect<Bpp>(job);
  } else if (job.dstWidth < job.srcWidth && job.dstHeight < job.srcHeight) {
    shrink<Bpp>(job);
  } else {
    enlarge<Bpp>(job);
  }
}

}  // namespace

int32_t getBpp(int32_t photometric) {
  if (uint32_t(photometric) >= Orvane::DjVu::ImageUtils::kPhotometricCount) {
    ORV_THROW("_Orv_Internal_NS_::getBpp", Orvane::errInvalidParam, "Unknown photometric!");
  }
  return Orvane::DjVu::ImageUtils::kPhotometricBpp[photometric];
}

int32_t buildResampleMap(Orvane::SimpleArray<SHRINK_MAP, 1>& map, int32_t first, int32_t columns, float scale,
                         int32_t srcWidth) {
  map.setAllocationUnit(128);
  map.setSize(uint32_t(columns) + 1, uint32_t(columns) + 1);
  const uint32_t recorded = fillShrinkMap(map.getBuffer(), first, uint32_t(columns), scale, srcWidth);
  return recorded > 0 ? int32_t(recorded) - 1 : 0;
}

void scaleRow(float* dst, const float* src, int32_t n, float k) {
  for (int32_t i = 0; i < n; ++i) dst[i] = src[i] * k;
}

void addRow(float* dst, const float* src, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] += src[i];
}

void addScaledRow(float* dst, const float* src, int32_t n, float k) {
  for (int32_t i = 0; i < n; ++i) dst[i] += src[i] * k;
}

void convertRow(uint8_t* out, const float* src, int32_t n, float k) {
  for (int32_t i = 0; i < n; ++i) {
    float v = src[i] / k;
    v = v > 0.0f ? v : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    out[i] = uint8_t(int32_t(v));
  }
}

}  // namespace _Orv_Internal_NS_

namespace Orvane::DjVu::Imaging {

void resample(int32_t photometric, const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight,
              uint8_t* dst, int32_t dstStride, int32_t dstWidth, int32_t dstHeight, const Rect& rect) {
  constexpr const char* kFunc = "Orvane::DjVu::Imaging::resample";
  if (!src || !dst || rect.width <= 0 || rect.height <= 0 || dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 ||
      srcHeight <= 0) {
    ORV_THROW_CODE(kFunc, errInvalidParam);
  }
  // The rectangle must lie inside the target; 64-bit sums cannot overflow.
  if (rect.x < 0 || rect.y < 0 || int64_t(rect.x) + rect.width > dstWidth ||
      int64_t(rect.y) + rect.height > dstHeight) {
    ORV_THROW_CODE(kFunc, errInvalidParam);
  }
  const int32_t bpp = _Orv_Internal_NS_::getBpp(photometric);
  // One target row of bytes, and of floats, must stay below the 2 GB block limit.
  if (uint64_t(rect.width) * uint64_t(bpp) * sizeof(float) >= Orvane::_Orv_Internal_NS_array::kMaxBlockBytes) {
    ORV_THROW(kFunc, errOperationFailed, String::format("resample: a row of %d pixels is too large", rect.width));
  }
  const _Orv_Internal_NS_::Job job{src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, rect,
                                   _Orv_Internal_NS_::chooseRowOps()};
  switch (bpp) {
    case 1:
      _Orv_Internal_NS_::run<1>(job);
      break;
    case 2:
      _Orv_Internal_NS_::run<2>(job);
      break;
    case 3:
      _Orv_Internal_NS_::run<3>(job);
      break;
    case 4:
      _Orv_Internal_NS_::run<4>(job);
      break;
    default:
      ORV_THROW(kFunc, errOperationFailed, "Unsupported Photometric!");
  }
}

}  // namespace Orvane::DjVu::Imaging
