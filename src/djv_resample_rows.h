// Working pieces shared by the resampler and the mask renderer: aligned float rows, the row-operation sets of
// the plain and SSE2 builds, and the loop that fills a shrink map.
#pragma once

#include <cstdint>
#include <cstring>

#include "djv_resample.h"
#include "orv_error.h"
#include "orv_memory.h"
#include "orv_win32util.h"

namespace _Orv_Internal_NS_ {

constexpr uint32_t kFloatAlign = 4;  // float rows start on 16 bytes and hold a multiple of 4 floats

// The four row operations of one build, for callers that choose a build at run time.
struct RowOps {
  void (*scale)(float*, const float*, int32_t, float);
  void (*add)(float*, const float*, int32_t);
  void (*addScaled)(float*, const float*, int32_t, float);
  void (*convert)(uint8_t*, const float*, int32_t, float);
};

// The same operations as compile-time sets, for code instantiated once per build.
struct PlainRowOps {
  static void scale(float* d, const float* s, int32_t n, float k) { scaleRow(d, s, n, k); }
  static void add(float* d, const float* s, int32_t n) { addRow(d, s, n); }
  static void addScaled(float* d, const float* s, int32_t n, float k) { addScaledRow(d, s, n, k); }
};
#if defined(__SSE2__)
struct Sse2RowOps {
  static void scale(float* d, const float* s, int32_t n, float k) { scaleRowSSE2(d, s, n, k); }
  static void add(float* d, const float* s, int32_t n) { addRowSSE2(d, s, n); }
  static void addScaled(float* d, const float* s, int32_t n, float k) { addScaledRowSSE2(d, s, n, k); }
};
#endif

// The SSE2 set when the processor runs it (Orvane_Win32::hasSSE2), else the plain one.
inline RowOps chooseRowOps() {
#if defined(__SSE2__)
  if (Orvane_Win32::hasSSE2()) return {scaleRowSSE2, addRowSSE2, addScaledRowSSE2, convertRowSSE2};
#endif
  return {scaleRow, addRow, addScaledRow, convertRow};
}

// A set of float rows of one length, each 16-byte aligned and padded to four floats, zero-filled. A block of
// 2 GB or more throws errOperationFailed "<what>: working rows reach 2GB" from `function`.
class FloatRows {
 public:
  FloatRows(uint64_t rows, uint64_t floats, const char* function, const char* what)
      : padded_((floats + kFloatAlign - 1) & ~uint64_t(kFloatAlign - 1)) {
    const uint64_t total = padded_ * rows + kFloatAlign;
    if (total * sizeof(float) >= Orvane::_Orv_Internal_NS_array::kMaxBlockBytes) {
      ORV_THROW(function, Orvane::errOperationFailed, Orvane::String::format("%s: working rows reach 2GB", what));
    }
    storage_.setSize(uint32_t(total), uint32_t(total));
    std::memset(storage_.getBuffer(), 0, size_t(total) * sizeof(float));
    const uintptr_t p = reinterpret_cast<uintptr_t>(storage_.getBuffer());
    base_ = storage_.getBuffer() + ((16 - (p & 15)) & 15) / sizeof(float);
  }
  float* row(uint64_t i) { return base_ + size_t(i * padded_); }
  int32_t padded() const { return int32_t(padded_); }

 private:
  uint64_t padded_;
  Orvane::SimpleArray<float> storage_;
  float* base_ = nullptr;
};

// No right edge for fillShrinkMap.
constexpr int64_t kNoShrinkEdge = INT64_MAX;

// Fills map[0 … columns] with the boundaries first … first + columns for a sample step of scale: boundary i at
// b = float(i) × scale, t = trunc(b); its fraction is b − t and the entry before it gets the count t − t of the
// previous boundary. Stops at the first boundary whose t + 1 reaches edge. Answers the boundaries recorded.
inline uint32_t fillShrinkMap(SHRINK_MAP* map, int64_t first, uint32_t columns, float scale, int64_t edge) {
  uint32_t recorded = 0;
  int64_t prev = 0;
  for (uint32_t j = 0; j <= columns; ++j) {
    const float b = float(first + int64_t(j)) * scale;
    const int64_t t = int64_t(b);
    if (t + 1 >= edge) break;
    map[j].fraction = b - float(t);
    if (j > 0) map[j - 1].count = int32_t(t - prev);
    prev = t;
    ++recorded;
  }
  return recorded;
}

}  // namespace _Orv_Internal_NS_
