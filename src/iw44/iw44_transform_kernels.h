// Column lifting kernels of the IW44 transform: the plain reference and its SSE2 build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Orvane {
namespace DjVu {
namespace IW44 {

// Each kernel updates `count` samples of the row dst, every s-th one, from the same samples of
// the rows a to d. The SSE2 build gives the same bytes as the plain one.
struct ColumnKernels {
  // dst -= (9 (a + b) - c - d + 8) >> 4
  void (*predictGeneric)(int16_t* dst, const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d,
                         int count, size_t s);
  // dst -= (a + b + 1) >> 1
  void (*predictPair)(int16_t* dst, const int16_t* a, const int16_t* b, int count, size_t s);
  // dst -= a
  void (*predictCopy)(int16_t* dst, const int16_t* a, int count, size_t s);
  // dst += (9 (a + b) - c - d + 16) >> 5; a to d may be one and the same row
  void (*update)(int16_t* dst, const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d, int count,
                 size_t s);
};

extern const ColumnKernels kColumnKernelsPlain;
// The SSE2 build; null where the compiler targets no SSE2.
extern const ColumnKernels* const kColumnKernelsSSE2;

}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane
