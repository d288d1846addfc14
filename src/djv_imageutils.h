// Pixel conventions shared by the page encoder and the layer codecs: owned rasters, photometric codes, packed masks.
#pragma once

#include <cstdint>

#include "orv_misc.h"

// Photometric code: how the bytes of one pixel are read. Buffers are rows of pixels, top row first, with a
// stride beside them.
//   0 RGB (3 bytes R, G, B)   1 BGR (3 bytes B, G, R)   2 grey (1 byte, 0 black)   3 YCbCr (3 bytes Y, Cb, Cr)
//   4..7 one to four 8-bit channels without colour meaning (only SimpleImage and the resampler take them).
//
// Packed mask: one bit per pixel, first pixel of a row in bit 7 of its first byte; a set bit is white (paper),
// a clear bit ink. Bits of a row's last byte beyond the width are spare and ignored by every reader.
// Byte mask: one byte per pixel, 0 ink, anything else white.

namespace Orvane::DjVu::ImageUtils {

constexpr int32_t kPhotometricRGB = 0;
constexpr int32_t kPhotometricBGR = 1;
constexpr int32_t kPhotometricGray = 2;
constexpr int32_t kPhotometricYCbCr = 3;
constexpr int32_t kPhotometricChannels1 = 4;
constexpr int32_t kPhotometricChannels2 = 5;
constexpr int32_t kPhotometricChannels3 = 6;
constexpr int32_t kPhotometricChannels4 = 7;
constexpr uint32_t kPhotometricCount = 8;
// The colour codes 0..3 that the converter, segmenter, subsampler and layer codecs accept.
constexpr uint32_t kColorPhotometricCount = 4;
// Bytes per pixel of each code 0..7.
constexpr int32_t kPhotometricBpp[kPhotometricCount] = {3, 3, 1, 3, 1, 2, 3, 4};

// Bytes per pixel of a colour code 0..3 (the caller has validated the code).
inline int32_t colorBpp(int32_t photometric) {
  return photometric == kPhotometricGray ? 1 : 3;
}

// The grey level 0..255 of an 8-bit colour: 0.299 R + 0.587 G + 0.114 B in units of 1/1024, the
// one conversion every piece uses.
constexpr int32_t luminance(int32_t r, int32_t g, int32_t b) { return (306 * r + 601 * g + 117 * b) >> 10; }

// An owned raster: width × height pixels of one photometric code, rows packed with no gap.
class SimpleImage : public Orvane::Referable {
 public:
  // The empty image: all numbers 0, no buffer.
  SimpleImage() = default;
  // Sizes the buffer to width × bpp × height bytes (contents undefined). Throws errInvalidParam "Unknown
  // photometric!" for a code outside 0..7, errInvalidParam for a negative side, errOperationFailed when the
  // buffer would reach 2 GB, and out-of-memory from SimpleArray.
  SimpleImage(int32_t width, int32_t height, int32_t photometric);
  ~SimpleImage() override = default;

  // The same on an existing image, old contents discarded. On failure the image is left as it was.
  void allocate(int32_t width, int32_t height, int32_t photometric);

  // Bytes per pixel of a code 0..7: 3, 3, 1, 3, 1, 2, 3, 4. Another code throws errInvalidParam
  // "Unknown photometric!".
  static int32_t getBpp(int32_t photometric);

  uint8_t* getPixels() { return buffer.getBuffer(); }
  const uint8_t* getPixels() const { return buffer.getBuffer(); }

  int32_t width = 0;
  int32_t height = 0;
  int32_t photometric = 0;
  int32_t stride = 0;  // always width × getBpp(photometric)
  Orvane::ByteArray buffer;
};

// Writes a packed mask of a colour or grey image by a fixed threshold (light pixels white): RGB/BGR when
// 3R + 6G + B > 1280, grey and YCbCr when the luminance byte is above 128. Clears height × maskStride bytes of
// mask first. Photometric 0..3, else errOperationFailed "packAnyToBits: Unknown photometric!" with nothing
// written.
void packAnyToBits(uint8_t* mask, int32_t maskStride, const uint8_t* pixels, int32_t stride, int32_t width,
                   int32_t height, int32_t photometric);

}  // namespace Orvane::DjVu::ImageUtils

namespace Orvane::DjVu::Imaging {

// Writes into dst (same size and code, allocated by the caller) a copy of src whose dark end is stretched to
// black, and answers true; answers false, writing nothing, when the image needs no stretch (no pixel darker
// than 128, or the estimated black level is 0). Photometric 0..3, else errOperationFailed
// "Imaging::blackCompensation: Unknown photometric! PM=<code>" with nothing written.
bool blackCompensation(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                       int32_t height, int32_t photometric);

}  // namespace Orvane::DjVu::Imaging

namespace _Orv_Internal_NS_ {

// Erodes the white area of a mask by a plus-shaped element: an output pixel is white only when it and its four
// direct neighbours inside the image are white (outside counts as white). isPacked 1: packed masks (dst gets
// ceil(width / 8) bytes per row), any other value: byte masks (width bytes per row). src and dst are separate.
void erodeMask(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
               int32_t height, int32_t isPacked);

// Packed mask to flags: width bytes per row, 1 white, 0 ink. Spare bits are not read.
void expandBitsToFlags(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dst,
                       int32_t dstStride);
// Packed mask to bytes: width bytes per row, 0xFF white, 0 ink. Spare bits are not read.
void expandBitsToBytes(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dst,
                       int32_t dstStride);
// Byte mask (non-zero white) to a packed mask: ceil(width / 8) bytes per row, spare bits cleared.
void packBytesToBits(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dst,
                     int32_t dstStride);

}  // namespace _Orv_Internal_NS_
