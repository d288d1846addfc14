// Image-file decoding for the converter: a factory, decoders with frames, and the scaler, colour
// transform and format converter sources, reporting HRESULT-style failure codes.
#pragma once

#include <cstdint>

#include "orv_autoptr.h"
#include "orv_memory.h"
#include "orv_string.h"

namespace Orvane::DjVu::ImageFiles {

// 32-bit result of every call: negative values are failures, as the converter's "%08X: ..." texts
// expect. Values follow the Windows conventions where one exists.
using HRESULT = int32_t;
constexpr HRESULT kOk = 0;
constexpr HRESULT kErrFail = int32_t(0x80004005);            // unspecified failure
constexpr HRESULT kErrNotImplemented = int32_t(0x80004001);  // operation not offered by this source
constexpr HRESULT kErrInvalidArg = int32_t(0x80070057);      // bad argument (stride, rectangle, index)
constexpr HRESULT kErrOutOfMemory = int32_t(0x8007000E);
constexpr HRESULT kErrFileNotFound = int32_t(0x80070002);
constexpr HRESULT kErrAccessDenied = int32_t(0x80070005);
constexpr HRESULT kErrUnknownFormat = int32_t(0x88982F50);   // no decoder recognises the bytes
constexpr HRESULT kErrBadImage = int32_t(0x88982F60);        // corrupt or truncated image data
constexpr HRESULT kErrBadHeader = int32_t(0x88982F61);       // corrupt header
constexpr HRESULT kErrFrameMissing = int32_t(0x88982F62);    // frame index out of range, or no frame
constexpr HRESULT kErrTooLarge = int32_t(0x88982F83);        // dimensions beyond the limits below
constexpr HRESULT kErrUnsupported = int32_t(0x88982F81);     // a valid file in a form we do not read
// An Orvane::Exception caught inside the layer keeps its own error code: the customer bit, this
// facility and the code in the low 16 bits (errOutOfMemory stays kErrOutOfMemory).
constexpr HRESULT kErrFacilityOrvane = int32_t(0xA0FA0000);
HRESULT hresultFromErrorCode(int32_t code);

inline bool failed(HRESULT hr) { return hr < 0; }

// Limits on outside input, checked before anything is allocated. A frame's sides are limited to
// kMaxInfoWord (chunkmanager/page_info.h), as the INFO chunk stores them in 16 bits.
constexpr uint64_t kMaxFrameBytes = uint64_t(1) << 31;  // arrays refuse blocks of 2 GB or more

// Pixel layouts. The first four are the layouts the page encoder takes as they are; every other
// one goes through a colour transform or the format converter into Bgr24.
enum class PixelFormat {
  BlackWhite,   // 1 bit, packed MSB first, 1 = white; stride at least (width + 7) / 8
  Gray8,        // 8-bit grey, 0 = black
  Bgr24,        // bytes blue, green, red
  Rgb24,        // bytes red, green, blue
  Indexed8,     // palette index; the palette has alpha (PNG tRNS, GIF transparency)
  Gray16,       // 16-bit grey, native byte order
  Rgb48,        // 16-bit red, green, blue, native byte order
  Rgba32,       // 8-bit red, green, blue, alpha (not premultiplied)
  Rgba64,       // 16-bit red, green, blue, alpha, native byte order
  GrayAlpha16,  // 8-bit grey, alpha
  GrayAlpha32,  // 16-bit grey, alpha, native byte order
  Cmyk32,       // 8-bit cyan, magenta, yellow, black; 0 = no ink
};

// Bytes per pixel of a format; 0 for BlackWhite (bits).
uint32_t bytesPerPixel(PixelFormat f);
const char* pixelFormatName(PixelFormat f);

// An embedded ICC profile of a frame (empty bytes for the sRGB context the transform targets).
class ColorContext : public Referable {
 public:
  virtual const ByteArray& getProfile() const = 0;
  // True for the standard sRGB context (EXIF colour space 1).
  virtual bool isSrgb() const = 0;
};

// Anything with pixels: a frame, a scaler, a colour transform or a format converter.
class BitmapSource : public Referable {
 public:
  virtual HRESULT getSize(uint32_t* width, uint32_t* height) = 0;
  // Dots per inch; failure means the file holds no usable resolution.
  virtual HRESULT getResolution(double* dpiX, double* dpiY) = 0;
  virtual HRESULT getPixelFormat(PixelFormat* format) = 0;
  // Copies rows [y, y + h) of the whole width into `buffer` with `stride` bytes per row. The
  // buffer holds at least stride x (h - 1) + row bytes; a shorter one is kErrInvalidArg.
  virtual HRESULT copyPixels(uint32_t y, uint32_t h, uint32_t stride, uint64_t bufferSize, uint8_t* buffer) = 0;
  // Copies the whole frame.
  HRESULT copyAllPixels(uint32_t stride, uint64_t bufferSize, uint8_t* buffer);
};

class Frame : public BitmapSource {
 public:
  // The frame's colour contexts: none, or its embedded profile.
  virtual uint32_t getColorContextCount() = 0;
  virtual HRESULT getColorContext(uint32_t index, AutoPtr<ColorContext>* out) = 0;
};

class Decoder : public Referable {
 public:
  // At least 1: a file without a frame fails to open.
  virtual HRESULT getFrameCount(uint32_t* count) = 0;
  // Decodes frame `index` on demand; a decoder keeps at most the state of one frame (and, for
  // animations, the canvas the next frame is drawn over).
  virtual HRESULT getFrame(uint32_t index, AutoPtr<Frame>* out) = 0;
  // The container's name: "TIFF", "PNG", "JPEG", "GIF", "WebP", "BMP", "PNM".
  virtual const char* getFormatName() const = 0;
};

// The reason of the last failure on this thread, e.g. "scan.jpg: Premature end of JPEG file".
String getLastErrorText();

// Entry point of the layer. Every failure leaves a readable reason in getLastErrorText().
class ImagingFactory : public Referable {
 public:
  static AutoPtr<ImagingFactory> create();

  // Opens a regular file and picks the decoder by the file's first bytes (never by its name).
  virtual HRESULT createDecoderFromFilename(const String& path, AutoPtr<Decoder>* out) = 0;
  // Linear resampling to width x height; black-and-white sources are scaled as grey and
  // thresholded back to black and white.
  virtual HRESULT createBitmapScaler(BitmapSource* source, uint32_t width, uint32_t height,
                                     AutoPtr<BitmapSource>* out) = 0;
  // The sRGB context (EXIF colour space 1 is the only one offered).
  virtual HRESULT createColorContextFromExifColorSpace(uint32_t space, AutoPtr<ColorContext>* out) = 0;
  // Transforms `source` from the profile `from` to `to` (sRGB), giving Bgr24, or Gray8 for a grey
  // source. A profile that cannot be used is ignored: a grey source becomes Gray8 as it is, any
  // other is converted as by the format converter.
  virtual HRESULT createColorTransform(BitmapSource* source, ColorContext* from, ColorContext* to,
                                       AutoPtr<BitmapSource>* out) = 0;
  // Converts any format into Bgr24 (alpha composited over white, CMYK without a profile).
  virtual HRESULT createFormatConverter(BitmapSource* source, AutoPtr<BitmapSource>* out) = 0;
};

}  // namespace Orvane::DjVu::ImageFiles
