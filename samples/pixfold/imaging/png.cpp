// PNG files through libpng: grey, palette, RGB, alpha, 16 bits, interlacing, iCCP and pHYs.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "imaging/imaging_internal.h"

namespace Orvane::DjVu::ImageFiles {

namespace {

constexpr double kInchesPerMetre = 0.0254;

// Plain state shared with libpng's callbacks; holds nothing with a destructor, since libpng
// leaves its frames by longjmp.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const InputFile* file = nullptr;
  uint64_t offset = 0;
  char message[256] = {};
};

void onError(png_structp png, png_const_charp msg) {
  PngState* st = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(st->message, sizeof st->message, "%s", msg ? msg : "PNG error");
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void onRead(png_structp png, png_bytep data, png_size_t n) {
  PngState* st = static_cast<PngState*>(png_get_io_ptr(png));
  if (!st->file->readAt(st->offset, data, n)) png_error(png, "Read error: the file is truncated");
  st->offset += n;
}

struct PngInfo {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0, interlace = 0;
  bool trns = false;
};

// Reads the header and sets the transformations; 0 on success.
int readHeader(PngState* st, PngInfo* out) {
  if (setjmp(png_jmpbuf(st->png))) return 1;
  png_set_read_fn(st->png, st, onRead);
  // The size check comes after png_read_info; keep libpng's own limits out of the way.
  png_set_user_limits(st->png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(st->png, st->info);
  png_get_IHDR(st->png, st->info, &out->width, &out->height, &out->bitDepth, &out->colourType, &out->interlace,
               nullptr, nullptr);
  out->trns = png_get_valid(st->png, st->info, PNG_INFO_tRNS) != 0;
  const bool bilevel = out->colourType == PNG_COLOR_TYPE_GRAY && out->bitDepth == 1 && !out->trns;
  if (!bilevel) {
    if (out->colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(st->png);
    if (out->colourType == PNG_COLOR_TYPE_GRAY && out->bitDepth < 8) png_set_expand_gray_1_2_4_to_8(st->png);
    if (out->trns) png_set_tRNS_to_alpha(st->png);
    if (out->bitDepth == 16) png_set_swap(st->png);  // native (little-endian) 16-bit samples
  }
  png_set_interlace_handling(st->png);
  png_read_update_info(st->png, st->info);
  return 0;
}

int readRows(PngState* st, png_bytep* rows) {
  if (setjmp(png_jmpbuf(st->png))) return 1;
  png_read_image(st->png, rows);
  png_read_end(st->png, nullptr);
  return 0;
}

PixelFormat formatOf(png_structp png, png_infop info, const PngInfo& h) {
  if (h.colourType == PNG_COLOR_TYPE_GRAY && h.bitDepth == 1 && !h.trns) return PixelFormat::BlackWhite;
  const int channels = png_get_channels(png, info);
  const bool wide = png_get_bit_depth(png, info) == 16;
  switch (channels) {
    case 1: return wide ? PixelFormat::Gray16 : PixelFormat::Gray8;
    case 2: return wide ? PixelFormat::GrayAlpha32 : PixelFormat::GrayAlpha16;
    case 3: return wide ? PixelFormat::Rgb48 : PixelFormat::Rgb24;
    default: return wide ? PixelFormat::Rgba64 : PixelFormat::Rgba32;
  }
}

class PngDecoder : public SingleFrameDecoder {
 public:
  explicit PngDecoder(InputFile* file) : SingleFrameDecoder(file) {}
  const char* getFormatName() const override { return "PNG"; }

 protected:
  HRESULT decode(AutoPtr<MemoryFrame>* out) override {
    PngState st;
    st.file = file_.get();
    st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, onError, onWarning);
    if (!st.png) return fail(kErrOutOfMemory, "png_create_read_struct failed");
    st.info = png_create_info_struct(st.png);
    HRESULT hr = st.info ? run(st, out) : fail(kErrOutOfMemory, "png_create_info_struct failed");
    png_destroy_read_struct(&st.png, st.info ? &st.info : nullptr, nullptr);
    return hr;
  }

 private:
  HRESULT run(PngState& st, AutoPtr<MemoryFrame>* out) {
    PngInfo h;
    if (readHeader(&st, &h)) return fail(kErrBadImage, String::format("%s: %s", file_->name().c_str(), st.message));
    const PixelFormat format = formatOf(st.png, st.info, h);
    HRESULT hr = checkFrameSize(file_->name(), h.width, h.height, format, nullptr);
    if (failed(hr)) return hr;
    if (png_get_rowbytes(st.png, st.info) > rowBytesOf(format, h.width)) {
      return fail(kErrBadImage, String::format("%s: unexpected PNG row size", file_->name().c_str()));
    }
    AutoPtr<MemoryFrame> f = MemoryFrame::create(h.width, h.height, format);
    SimpleArray<png_bytep> rows(h.height, h.height);
    for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = f->row(y);
    if (readRows(&st, rows.getBuffer())) return fail(kErrBadImage, String::format("%s: %s", file_->name().c_str(), st.message));

    png_uint_32 xppm = 0, yppm = 0;
    int unit = 0;
    if (png_get_pHYs(st.png, st.info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER) {
      f->setResolution(Resolution::fromDpi(xppm * kInchesPerMetre, yppm * kInchesPerMetre));
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileBytes = 0;
    if (png_get_iCCP(st.png, st.info, &name, &compression, &profile, &profileBytes)) f->setProfile(profile, profileBytes);
    *out = f;
    return kOk;
  }
};

}  // namespace

HRESULT openPngDecoder(InputFile* file, AutoPtr<Decoder>* out) {
  *out = AutoPtr<Decoder>(new PngDecoder(file));
  return kOk;
}

}  // namespace Orvane::DjVu::ImageFiles
