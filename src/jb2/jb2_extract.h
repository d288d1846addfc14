// Shape extraction: every 8-connected group of ink pixels of a page mask becomes one shape.
#pragma once

#include <cstdint>

#include "jb2/jb2_shape.h"

namespace Orvane::DjVu::JB2 {

// One run of a shape being grown: columns x0..x1 (inclusive) of row y.
struct Branch {
  int32_t x0;
  int32_t x1;
  int32_t y;
  uint8_t* first;
};

// Appends the shapes of one mask to page, in the order of their first pixel met scanning rows from
// the bottom up, columns left to right; each shape is tight and placed at its box's top-left corner.
// packed = 1: bits is a packed mask (most significant bit first, 1 = white) of stride bytes a row;
// otherwise one byte per pixel, 0 = ink. With colourPixels, a shape also holds pixels of one colour
// only (colourPhotometric 0 RGB, 1 BGR, 3 YCbCr of 3 bytes, 2 grey of 1 byte; other codes throw
// errInvalidParam "JB2 : Unknown Photometric."). The caller's buffers are not changed.
void extractShapes(int32_t width, int32_t height, int32_t packed, int32_t stride, const uint8_t* bits,
                   const uint8_t* colourPixels, int32_t colourStride, int32_t colourPhotometric, JB2Page* page);

// Bytes per pixel of a colour image for the palette and extraction: 3 for codes 0, 1, 3, 1 for 2;
// other codes throw errInvalidParam "JB2 : Unknown Photometric.".
uint32_t colourBytesPerPixel(int32_t photometric);

}  // namespace Orvane::DjVu::JB2
