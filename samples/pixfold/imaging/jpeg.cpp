// JPEG files through libjpeg: grey, RGB/YCbCr, CMYK and inverted Adobe CMYK, JFIF density, ICC.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "imaging/imaging_internal.h"

namespace Orvane::DjVu::ImageFiles {

namespace {

constexpr double kCentimetresPerInch = 2.54;
constexpr unsigned kIccMarker = JPEG_APP0 + 2;
constexpr unsigned kMaxMarkerBytes = 0xFFFF;

// Error manager: libjpeg's error exit returns here by longjmp instead of ending the process.
// Nothing with a destructor lives in the frames it leaves.
struct JpegError {
  jpeg_error_mgr base;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
};

void onErrorExit(j_common_ptr cinfo) {
  JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
  JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
  // A premature end is a warning to libjpeg (it pads with grey); for us the frame is broken.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
    err->truncated = true;
    (*cinfo->err->format_message)(cinfo, err->message);
  }
}

struct JpegHeader {
  uint32_t width = 0, height = 0;
  PixelFormat format = PixelFormat::Rgb24;
  bool invertCmyk = false;
  // The embedded profile (malloc'ed by libjpeg, freed by the caller); read with the header, since
  // libjpeg refuses it once decompression has finished.
  JOCTET* icc = nullptr;
  unsigned int iccBytes = 0;
};

int readHeader(jpeg_decompress_struct* cinfo, JpegError* err, const uint8_t* data, unsigned long size, JpegHeader* h) {
  if (setjmp(err->jump)) return 1;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, size);
  jpeg_save_markers(cinfo, kIccMarker, kMaxMarkerBytes);
  jpeg_read_header(cinfo, TRUE);
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo->out_color_space = JCS_GRAYSCALE;
      h->format = PixelFormat::Gray8;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo->out_color_space = JCS_CMYK;
      h->format = PixelFormat::Cmyk32;
      h->invertCmyk = cinfo->saw_Adobe_marker;
      break;
    default:
      cinfo->out_color_space = JCS_RGB;
      h->format = PixelFormat::Rgb24;
      break;
  }
  h->width = cinfo->image_width;
  h->height = cinfo->image_height;
  if (!jpeg_read_icc_profile(cinfo, &h->icc, &h->iccBytes)) h->icc = nullptr;
  return 0;
}

int readRows(jpeg_decompress_struct* cinfo, JpegError* err, uint8_t* first, uint64_t stride, uint32_t height) {
  if (setjmp(err->jump)) return 1;
  jpeg_start_decompress(cinfo);
  while (cinfo->output_scanline < height && !err->truncated) {
    JSAMPROW row = first + stride * cinfo->output_scanline;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
  }
  if (!err->truncated) jpeg_finish_decompress(cinfo);
  return 0;
}

class JpegDecoder : public SingleFrameDecoder {
 public:
  explicit JpegDecoder(InputFile* file) : SingleFrameDecoder(file) {}
  const char* getFormatName() const override { return "JPEG"; }

 protected:
  HRESULT decode(AutoPtr<MemoryFrame>* out) override {
    ByteArray data;
    HRESULT hr = file_->readAll(&data);
    if (failed(hr)) return hr;
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    JpegError err;
    std::memset(&err, 0, sizeof err);
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = onErrorExit;
    err.base.emit_message = onMessage;
    hr = run(cinfo, err, data, out);
    jpeg_destroy_decompress(&cinfo);
    return hr;
  }

 private:
  HRESULT broken(const JpegError& err) const {
    return fail(kErrBadImage, String::format("%s: %s", file_->name().c_str(), err.message));
  }

  HRESULT run(jpeg_decompress_struct& cinfo, JpegError& err, const ByteArray& data, AutoPtr<MemoryFrame>* out) {
    JpegHeader h;
    const int headerFailed = readHeader(&cinfo, &err, data.getBuffer(), data.getSize(), &h);
    ByteArray icc;
    if (h.icc) {
      icc.add(h.icc, h.iccBytes);
      std::free(h.icc);
    }
    if (headerFailed) return broken(err);
    HRESULT hr = checkFrameSize(file_->name(), h.width, h.height, h.format, nullptr);
    if (failed(hr)) return hr;
    AutoPtr<MemoryFrame> f = MemoryFrame::create(h.width, h.height, h.format);
    if (readRows(&cinfo, &err, f->row(0), f->rowBytes(), h.height) || err.truncated) return broken(err);
    if (cinfo.output_scanline < h.height) {
      return fail(kErrBadImage, String::format("%s: the JPEG data ends early", file_->name().c_str()));
    }
    if (h.invertCmyk) {
      for (uint32_t y = 0; y < h.height; ++y) {
        uint8_t* p = f->row(y);
        for (uint32_t i = 0; i < f->rowBytes(); ++i) p[i] = uint8_t(255 - p[i]);
      }
    }
    if (cinfo.saw_JFIF_marker && (cinfo.density_unit == 1 || cinfo.density_unit == 2)) {
      const double k = cinfo.density_unit == 2 ? kCentimetresPerInch : 1.0;
      f->setResolution(Resolution::fromDpi(cinfo.X_density * k, cinfo.Y_density * k));
    }
    f->setProfile(icc.getBuffer(), icc.getSize());
    *out = f;
    return kOk;
  }
};

}  // namespace

HRESULT openJpegDecoder(InputFile* file, AutoPtr<Decoder>* out) {
  *out = AutoPtr<Decoder>(new JpegDecoder(file));
  return kOk;
}

}  // namespace Orvane::DjVu::ImageFiles
