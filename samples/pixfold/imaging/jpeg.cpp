// JPEG files through libjpeg: grey, RGB/YCbCr, CMYK and inverted Adobe CMYK, JFIF density, ICC.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "imaging/imaging_internal.h"

namespace Orvane::DjVu::ImageFiles {

namespace {

constexpr unsigned kIccMarker = JPEG_APP0 + 2;
constexpr unsigned kMaxMarkerBytes = 0xFFFF;

// Error manager: libjpeg's error exit returns here by longjmp instead of ending the process.
// Nothing with a destructor lives in the frames it leaves.
struct JpegError {
  jpeg_error_mgr base;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool corrupt;
};

void onErrorExit(j_common_ptr cinfo) {
  JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

// Text that starts libjpeg's warnings about corrupt data (bad codes, extraneous bytes, a data
// segment ending early, a lost restart marker).
constexpr char kCorruptDataText[] = "Corrupt JPEG data";

// The warnings by which libjpeg reports corrupt or missing image data. It carries on after them
// (padding with grey, skipping to the next marker); for us the frame is broken.
bool isCorruptData(j_common_ptr cinfo) {
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_BOGUS_PROGRESSION || code == JWRN_NOT_SEQUENTIAL) return true;
  if (code == JWRN_BOGUS_ICC) return false;  // a bad ICC marker loses the profile only
  const char* text = code >= 0 && code <= cinfo->err->last_jpeg_message ? cinfo->err->jpeg_message_table[code] : nullptr;
  return text && std::strncmp(text, kCorruptDataText, sizeof kCorruptDataText - 1) == 0;
}

void onMessage(j_common_ptr cinfo, int level) {
  JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
  if (level < 0 && !err->corrupt && isCorruptData(cinfo)) {
    err->corrupt = true;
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

// A progressive file is read to its end here, before the frame is allocated.
int startDecompress(jpeg_decompress_struct* cinfo, JpegError* err) {
  if (setjmp(err->jump)) return 1;
  jpeg_start_decompress(cinfo);
  return 0;
}

int readRows(jpeg_decompress_struct* cinfo, JpegError* err, uint8_t* first, uint64_t stride, uint32_t height) {
  if (setjmp(err->jump)) return 1;
  // A cancel request ends the rows early; the caller then throws it, outside libjpeg's frames.
  while (cinfo->output_scanline < height && !err->corrupt && getCancelRequest() == 0) {
    JSAMPROW row = first + stride * cinfo->output_scanline;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
  }
  if (getCancelRequest() != 0) return 0;
  if (!err->corrupt) jpeg_finish_decompress(cinfo);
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
    try {
      hr = run(cinfo, err, data, out);
    } catch (const std::exception&) {
      hr = failFromCurrentException(file_->name());  // libjpeg's state is freed all the same
    }
    jpeg_destroy_decompress(&cinfo);
    return hr;
  }

 private:
  HRESULT broken(const JpegError& err) const {
    return fail(kErrBadImage, String::format("%s: %s", file_->name().c_str(), err.message));
  }

  // Huffman coding gives every block of a component at least one bit (its DC difference, in the
  // first scan that holds the component), so the file must hold a bit for each block of the
  // component with the fewest. Arithmetic coding has no such bound.
  HRESULT checkCodedData(const jpeg_decompress_struct& cinfo, uint64_t fileBytes) const {
    if (cinfo.arith_code || cinfo.num_components <= 0) return kOk;
    uint64_t fewest = UINT64_MAX;
    for (int c = 0; c < cinfo.num_components; ++c) {
      const jpeg_component_info& comp = cinfo.comp_info[c];
      fewest = std::min<uint64_t>(fewest, uint64_t(comp.width_in_blocks) * comp.height_in_blocks);
    }
    if (fileBytes * 8 < fewest) {
      return fail(kErrBadImage, String::format("%s: the JPEG data is truncated: %llu bytes cannot hold %ux%u pixels",
                                               file_->name().c_str(), (unsigned long long)fileBytes, cinfo.image_width,
                                               cinfo.image_height));
    }
    return kOk;
  }

  HRESULT run(jpeg_decompress_struct& cinfo, JpegError& err, const ByteArray& data, AutoPtr<MemoryFrame>* out) {
    JpegHeader h;
    const int headerFailed = readHeader(&cinfo, &err, data.getBuffer(), data.getSize(), &h);
    ByteArray icc;
    if (h.icc) {
      icc.add(h.icc, h.iccBytes);
      std::free(h.icc);
    }
    if (headerFailed || err.corrupt) return broken(err);
    HRESULT hr = checkFrameSize(file_->name(), h.width, h.height, h.format, nullptr);
    if (failed(hr)) return hr;
    hr = checkCodedData(cinfo, data.getSize());
    if (failed(hr)) return hr;
    if (startDecompress(&cinfo, &err) || err.corrupt) return broken(err);
    AutoPtr<MemoryFrame> f = MemoryFrame::create(h.width, h.height, h.format);
    const int rowsFailed = readRows(&cinfo, &err, f->row(0), f->rowBytes(), h.height);
    throwIfCancelled();
    if (rowsFailed || err.corrupt) return broken(err);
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
      f->setResolution(cinfo.density_unit == 2 ? Resolution::fromDotsPerCentimetre(cinfo.X_density, cinfo.Y_density)
                                               : Resolution::fromDpi(cinfo.X_density, cinfo.Y_density));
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
