// Scanline flood fill of a 4-connected region of equal bytes, with the painted box and pixel count.
#pragma once

#include <cstdint>

#include "orv_misc.h"

namespace Orvane::DjVu::ImageUtils {

template <int Channels, class T>
class Painter;

// Repaints, in a byte plane owned by the caller, the region 4-connected to a seed through pixels of the seed's
// value. An explicit stack of spans replaces recursion, so the depth does not grow with the region. After a
// paint the caller reads minX, minY, maxX, maxY (inclusive box) and paintedCount.
template <>
class Painter<1, unsigned char> {
 public:
  // A span already painted and the row to examine next.
  struct Line {
    int32_t x0;
    int32_t x1;
    int32_t y;
    unsigned char* row;  // the byte at column x0 of row y
  };

  Painter(unsigned char* data, int32_t stride, int32_t width, int32_t height);

  // Paints the seed's region with newValue. A newValue equal to the seed's value paints nothing: the count is 0
  // and the box stays reset (minX = width, minY = height, maxX = maxY = 0). Span stack growth failures of
  // SimpleArray propagate.
  void paint(int32_t seedRow, int32_t seedColumn, unsigned char newValue);

  unsigned char* data;
  int32_t stride;
  int32_t width;
  int32_t height;
  unsigned char targetValue = 0;
  unsigned char newValue = 0;
  int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
  int32_t leftLimit = -1, topLimit = -1, rightLimit = 0, bottomLimit = 0;
  int32_t paintedCount = 0;
  Orvane::SimpleArray<Line> spans;

 private:
  // Paints the run through column x of row y; answers its last column, or x − 1 when the pixel is not target.
  int32_t fillSpan(int32_t x, int32_t y, unsigned char* row);
};

}  // namespace Orvane::DjVu::ImageUtils
