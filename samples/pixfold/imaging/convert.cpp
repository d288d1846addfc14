// The format converter into 24-bit BGR and the colour transform to sRGB through lcms2.
#include <lcms2.h>

#include <cstring>

#include "imaging/imaging_internal.h"

namespace Orvane::DjVu::ImageFiles {

namespace {

// Channel value of a 16-bit sample in 8 bits, rounded.
inline uint8_t to8(uint16_t v) { return uint8_t((uint32_t(v) * 255 + 32767) / 65535); }
inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
// v composited with alpha a over white.
inline uint8_t overWhite(uint32_t v, uint32_t a) { return uint8_t((v * a + 255 * (255 - a) + 127) / 255); }
// CMYK without a profile: each channel (1 - ink) x (1 - black).
inline uint8_t cmykChannel(uint32_t ink, uint32_t k) { return uint8_t(((255 - ink) * (255 - k) + 127) / 255); }

enum class Family { Gray, Rgb, Cmyk };

Family familyOf(PixelFormat f) {
  switch (f) {
    case PixelFormat::BlackWhite:
    case PixelFormat::Gray8:
    case PixelFormat::Gray16:
    case PixelFormat::GrayAlpha16:
    case PixelFormat::GrayAlpha32: return Family::Gray;
    case PixelFormat::Cmyk32: return Family::Cmyk;
    default: return Family::Rgb;
  }
}

// One row of any format as red, green, blue with alpha composited over white. For Cmyk32 it
// gives the profile-free conversion.
void rowToRgb(MemoryFrame& f, const uint8_t* s, uint8_t* d) {
  const uint32_t w = f.width();
  switch (f.format()) {
    case PixelFormat::BlackWhite:
      for (uint32_t x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = (s[x >> 3] >> (7 - (x & 7)) & 1) ? 255 : 0;
      break;
    case PixelFormat::Gray8:
      for (uint32_t x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = s[x];
      break;
    case PixelFormat::Bgr24:
      for (uint32_t x = 0; x < w; ++x, s += 3, d += 3) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
      }
      break;
    case PixelFormat::Rgb24: std::memcpy(d, s, size_t(w) * 3); break;
    case PixelFormat::Indexed8: {
      const SimpleArray<uint32_t>& pal = f.palette();
      for (uint32_t x = 0; x < w; ++x, d += 3) {
        const uint32_t e = s[x] < pal.getSize() ? pal[s[x]] : 0xFF000000u;
        const uint32_t a = e >> 24;
        d[0] = overWhite(e & 0xFF, a);
        d[1] = overWhite(e >> 8 & 0xFF, a);
        d[2] = overWhite(e >> 16 & 0xFF, a);
      }
      break;
    }
    case PixelFormat::Gray16:
      for (uint32_t x = 0; x < w; ++x, s += 2, d += 3) d[0] = d[1] = d[2] = to8(load16(s));
      break;
    case PixelFormat::Rgb48:
      for (uint32_t x = 0; x < w; ++x, s += 6, d += 3) {
        d[0] = to8(load16(s));
        d[1] = to8(load16(s + 2));
        d[2] = to8(load16(s + 4));
      }
      break;
    case PixelFormat::Rgba32:
      for (uint32_t x = 0; x < w; ++x, s += 4, d += 3) {
        d[0] = overWhite(s[0], s[3]);
        d[1] = overWhite(s[1], s[3]);
        d[2] = overWhite(s[2], s[3]);
      }
      break;
    case PixelFormat::Rgba64:
      for (uint32_t x = 0; x < w; ++x, s += 8, d += 3) {
        const uint32_t a = to8(load16(s + 6));
        d[0] = overWhite(to8(load16(s)), a);
        d[1] = overWhite(to8(load16(s + 2)), a);
        d[2] = overWhite(to8(load16(s + 4)), a);
      }
      break;
    case PixelFormat::GrayAlpha16:
      for (uint32_t x = 0; x < w; ++x, s += 2, d += 3) d[0] = d[1] = d[2] = overWhite(s[0], s[1]);
      break;
    case PixelFormat::GrayAlpha32:
      for (uint32_t x = 0; x < w; ++x, s += 4, d += 3) d[0] = d[1] = d[2] = overWhite(to8(load16(s)), to8(load16(s + 2)));
      break;
    case PixelFormat::Cmyk32:
      for (uint32_t x = 0; x < w; ++x, s += 4, d += 3) {
        d[0] = cmykChannel(s[0], s[3]);
        d[1] = cmykChannel(s[1], s[3]);
        d[2] = cmykChannel(s[2], s[3]);
      }
      break;
  }
}

void rgbToBgrInPlace(uint8_t* p, uint32_t w) {
  for (uint32_t x = 0; x < w; ++x, p += 3) std::swap(p[0], p[2]);
}

// One row in the device space of the frame's family, alpha composited over white: grey bytes,
// RGB triples or CMYK quadruples, ready for a transform.
void rowToDevice(MemoryFrame& f, const uint8_t* s, uint8_t* d, uint8_t* rgbScratch) {
  const uint32_t w = f.width();
  switch (familyOf(f.format())) {
    case Family::Cmyk: std::memcpy(d, s, size_t(w) * 4); break;
    case Family::Rgb: rowToRgb(f, s, d); break;
    case Family::Gray:
      rowToRgb(f, s, rgbScratch);
      for (uint32_t x = 0; x < w; ++x) d[x] = rgbScratch[3 * x];
      break;
  }
}

HRESULT asMemoryFrame(BitmapSource* source, MemoryFrame** out) {
  MemoryFrame* f = source ? dynamic_cast<MemoryFrame*>(source) : nullptr;
  if (!f) return fail(kErrInvalidArg, "the source was not made by this imaging layer");
  *out = f;
  return kOk;
}

void silenceLcms(cmsContext, cmsUInt32Number, const char*) {}

// The grey counterpart of sRGB: its tone curve over the D50 white, so that a grey frame stays grey.
cmsHPROFILE createSrgbGrey() {
  static const cmsFloat64Number kSrgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, kSrgbCurve);
  if (!curve) return nullptr;
  cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return grey;
}

// A transform from the embedded profile to sRGB, into BGR bytes or, from grey, grey bytes; null
// when lcms2 cannot read the profile or its colour space is not the frame's.
cmsHTRANSFORM createTransform(const ByteArray& icc, Family family) {
  if (icc.isEmpty()) return nullptr;
  cmsSetLogErrorHandler(silenceLcms);
  cmsHPROFILE in = cmsOpenProfileFromMem(icc.getBuffer(), icc.getSize());
  if (!in) return nullptr;
  const cmsColorSpaceSignature space = cmsGetColorSpace(in);
  cmsHTRANSFORM t = nullptr;
  cmsHPROFILE to = nullptr;
  if (family == Family::Rgb && space == cmsSigRgbData) {
    to = cmsCreate_sRGBProfile();
    if (to) t = cmsCreateTransform(in, TYPE_RGB_8, to, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
  } else if (family == Family::Cmyk && space == cmsSigCmykData) {
    to = cmsCreate_sRGBProfile();
    if (to) t = cmsCreateTransform(in, TYPE_CMYK_8, to, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
  } else if (family == Family::Gray && space == cmsSigGrayData) {
    to = createSrgbGrey();
    if (to) t = cmsCreateTransform(in, TYPE_GRAY_8, to, TYPE_GRAY_8, INTENT_PERCEPTUAL, 0);
  }
  if (to) cmsCloseProfile(to);
  cmsCloseProfile(in);
  return t;
}

}  // namespace

HRESULT convertToBgr24(BitmapSource* source, AutoPtr<BitmapSource>* out) {
  MemoryFrame* f = nullptr;
  HRESULT hr = asMemoryFrame(source, &f);
  if (failed(hr)) return hr;
  try {
    AutoPtr<MemoryFrame> dst = MemoryFrame::create(f->width(), f->height(), PixelFormat::Bgr24);
    for (uint32_t y = 0; y < f->height(); ++y) {
      throwIfCancelled();
      rowToRgb(*f, f->row(y), dst->row(y));
      rgbToBgrInPlace(dst->row(y), f->width());
    }
    double dx, dy;
    if (!failed(f->getResolution(&dx, &dy))) dst->setResolution(Resolution::fromDpi(dx, dy));
    *out = dst.get();
    return kOk;
  } catch (const std::exception&) {
    return failFromCurrentException(String(Utf8Str("converted frame")));
  }
}

HRESULT transformToSrgb(BitmapSource* source, ColorContext* from, AutoPtr<BitmapSource>* out) {
  MemoryFrame* f = nullptr;
  HRESULT hr = asMemoryFrame(source, &f);
  if (failed(hr)) return hr;
  const Family family = familyOf(f->format());
  cmsHTRANSFORM t = from && !from->isSrgb() ? createTransform(from->getProfile(), family) : nullptr;
  // Without a usable profile a grey frame still stays grey; anything else is plainly converted.
  if (!t && family != Family::Gray) return convertToBgr24(source, out);
  const PixelFormat format = family == Family::Gray ? PixelFormat::Gray8 : PixelFormat::Bgr24;
  try {
    AutoPtr<MemoryFrame> dst = MemoryFrame::create(f->width(), f->height(), format);
    ByteArray device(f->width() * 4 + 4, f->width() * 4 + 4);
    ByteArray scratch(f->width() * 3 + 3, f->width() * 3 + 3);
    for (uint32_t y = 0; y < f->height(); ++y) {
      throwIfCancelled();
      rowToDevice(*f, f->row(y), t ? device.getBuffer() : dst->row(y), scratch.getBuffer());
      if (t) cmsDoTransform(t, device.getBuffer(), dst->row(y), f->width());
    }
    if (t) cmsDeleteTransform(t);
    double dx, dy;
    if (!failed(f->getResolution(&dx, &dy))) dst->setResolution(Resolution::fromDpi(dx, dy));
    *out = dst.get();
    return kOk;
  } catch (const std::exception&) {
    if (t) cmsDeleteTransform(t);
    return failFromCurrentException(String(Utf8Str("colour-managed frame")));
  }
}

}  // namespace Orvane::DjVu::ImageFiles
