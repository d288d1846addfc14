// The bitmap scaler: the toolkit's linear resampler over every pixel format.
#include <cstring>

#include "djv_resample.h"
#include "imaging/imaging_internal.h"

namespace Orvane::DjVu::ImageFiles {

namespace {

// Threshold of the grey value that scaled black-and-white pixels turn white at.
constexpr uint8_t kWhiteThreshold = 128;

// The resampler's photometric code for a plain group of n bytes.
int32_t byteGroupCode(uint32_t n) { return int32_t(3 + n); }

inline uint8_t to8(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return uint8_t((uint32_t(v) * 255 + 32767) / 65535);
}

// The 8-bit format a source is scaled in, and its rows in that format.
PixelFormat scaledFormat(PixelFormat f) {
  switch (f) {
    case PixelFormat::BlackWhite: return PixelFormat::Gray8;  // thresholded back afterwards
    case PixelFormat::Indexed8:
    case PixelFormat::Rgb48:
    case PixelFormat::Rgba64: return PixelFormat::Rgba32;
    case PixelFormat::Gray16:
    case PixelFormat::GrayAlpha32: return PixelFormat::GrayAlpha16;
    default: return f;
  }
}

void toScaledRow(MemoryFrame& f, const uint8_t* s, uint8_t* d) {
  const uint32_t w = f.width();
  switch (f.format()) {
    case PixelFormat::BlackWhite:
      for (uint32_t x = 0; x < w; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7)) & 1) ? 255 : 0;
      break;
    case PixelFormat::Indexed8:
      for (uint32_t x = 0; x < w; ++x, d += 4) {
        const uint32_t e = s[x] < f.palette().getSize() ? f.palette()[s[x]] : 0xFF000000u;
        d[0] = uint8_t(e), d[1] = uint8_t(e >> 8), d[2] = uint8_t(e >> 16), d[3] = uint8_t(e >> 24);
      }
      break;
    case PixelFormat::Rgb48:
      for (uint32_t x = 0; x < w; ++x, s += 6, d += 4) d[0] = to8(s), d[1] = to8(s + 2), d[2] = to8(s + 4), d[3] = 255;
      break;
    case PixelFormat::Rgba64:
      for (uint32_t x = 0; x < w; ++x, s += 8, d += 4) d[0] = to8(s), d[1] = to8(s + 2), d[2] = to8(s + 4), d[3] = to8(s + 6);
      break;
    case PixelFormat::Gray16:
      for (uint32_t x = 0; x < w; ++x, s += 2, d += 2) d[0] = to8(s), d[1] = 255;
      break;
    case PixelFormat::GrayAlpha32:
      for (uint32_t x = 0; x < w; ++x, s += 4, d += 2) d[0] = to8(s), d[1] = to8(s + 2);
      break;
    default: std::memcpy(d, s, rowBytesOf(f.format(), w));
  }
}

}  // namespace

HRESULT scaleSource(BitmapSource* source, uint32_t width, uint32_t height, AutoPtr<BitmapSource>* out) {
  MemoryFrame* f = source ? dynamic_cast<MemoryFrame*>(source) : nullptr;
  if (!f) return fail(kErrInvalidArg, "the source was not made by this imaging layer");
  const PixelFormat working = scaledFormat(f->format());
  const PixelFormat result = f->format() == PixelFormat::BlackWhite ? PixelFormat::BlackWhite : working;
  // The frame's profile goes with it: the converter brings the scaled frame to sRGB through it.
  HRESULT hr = checkFrameSize(String(Utf8Str("scaled frame")), width, height, working, nullptr,
                              f->getColorContextCount() == 1);
  if (failed(hr)) return hr;
  try {
    // The source in its 8-bit working form (the frame itself when it already is one).
    AutoPtr<MemoryFrame> in;
    if (working == f->format()) {
      in = f;
    } else {
      in = MemoryFrame::create(f->width(), f->height(), working);
      for (uint32_t y = 0; y < f->height(); ++y) toScaledRow(*f, f->row(y), in->row(y));
    }
    AutoPtr<MemoryFrame> scaled = MemoryFrame::create(width, height, working);
    Imaging::Rect rect;
    rect.width = int32_t(width);
    rect.height = int32_t(height);
    Imaging::resample(byteGroupCode(bytesPerPixel(working)), in->row(0), int32_t(in->rowBytes()), int32_t(in->width()),
                      int32_t(in->height()), scaled->row(0), int32_t(scaled->rowBytes()), int32_t(width), int32_t(height), rect);
    AutoPtr<MemoryFrame> done = scaled;
    if (result == PixelFormat::BlackWhite) {
      done = MemoryFrame::create(width, height, PixelFormat::BlackWhite);
      for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = scaled->row(y);
        uint8_t* d = done->row(y);
        for (uint32_t x = 0; x < width; ++x) {
          if (s[x] >= kWhiteThreshold) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
      }
    }
    double dx, dy;
    if (!failed(f->getResolution(&dx, &dy))) {
      done->setResolution(Resolution::fromDpi(dx * width / f->width(), dy * height / f->height()));
    }
    *out = done.get();
    return kOk;
  } catch (const std::exception&) {
    return failFromCurrentException(String(Utf8Str("scaled frame")));
  }
}

}  // namespace Orvane::DjVu::ImageFiles
