// PNG files through libpng: grey, palette, RGB, alpha, 16 bits, interlacing, iCCP and pHYs. 1-bit
// grey and 1-bit palettes of black and white are read as black and white.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "imaging/imaging_internal.h"

namespace Orvane::DjVu::ImageFiles {

namespace {

constexpr uint32_t kSignatureBytes = 8;
constexpr uint32_t kChunkHeaderBytes = 8;  // length and type; a 4-byte CRC follows the data
constexpr uint32_t kIhdrBytes = 13;
// Deflate's largest expansion: a 258-byte match in a 1-bit length code and a 1-bit distance code.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Largest block libpng may take for an ancillary chunk (an inflated iCCP profile, a text): far
// above any real profile, far below what a forged length asks for.
constexpr png_alloc_size_t kMaxChunkMalloc = png_alloc_size_t(16) << 20;

inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Channels of a PNG colour type (0 for a type the format does not define).
uint32_t channelsOf(uint8_t colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 0;
  }
}

// What the header claims, checked before libpng sees the file: the frame limits on IHDR, then
// the IDAT bytes, which deflate cannot expand beyond kMaxDeflateRatio, against the filtered rows
// the claimed size needs. Headers libpng would refuse anyway are left to its message.
HRESULT checkClaims(const InputFile& file) {
  uint8_t head[kSignatureBytes + kChunkHeaderBytes + kIhdrBytes];
  if (!file.readAt(0, head, sizeof head) || be32(head + kSignatureBytes) != kIhdrBytes ||
      std::memcmp(head + kSignatureBytes + 4, "IHDR", 4) != 0) {
    return kOk;
  }
  const uint8_t* ihdr = head + kSignatureBytes + kChunkHeaderBytes;
  const uint64_t width = be32(ihdr), height = be32(ihdr + 4);
  const uint8_t depth = ihdr[8], colourType = ihdr[9];
  const uint32_t channels = channelsOf(colourType);
  if (channels == 0 || depth == 0 || depth > 16) return kOk;
  // The decoded layout without transparency (tRNS comes later), enough for the limits.
  static const PixelFormat kNarrow[] = {PixelFormat::Gray8, PixelFormat::GrayAlpha16, PixelFormat::Rgb24, PixelFormat::Rgba32};
  static const PixelFormat kWide[] = {PixelFormat::Gray16, PixelFormat::GrayAlpha32, PixelFormat::Rgb48, PixelFormat::Rgba64};
  const uint32_t layout = colourType == PNG_COLOR_TYPE_PALETTE ? 2 : channels - 1;

  // The IDAT chunks, which follow each other; a short last chunk counts what the file holds. An
  // iCCP chunk comes before them.
  uint64_t idat = 0;
  bool seen = false;
  bool profile = false;
  for (uint64_t at = kSignatureBytes; at + kChunkHeaderBytes <= file.size();) {
    uint8_t chunk[kChunkHeaderBytes];
    if (!file.readAt(at, chunk, sizeof chunk)) break;
    const uint64_t length = be32(chunk);
    const bool isIdat = std::memcmp(chunk + 4, "IDAT", 4) == 0;
    if (isIdat) {
      seen = true;
      idat += std::min<uint64_t>(length, file.size() - at - kChunkHeaderBytes);
    } else if (seen || std::memcmp(chunk + 4, "IEND", 4) == 0) {
      break;
    }
    profile = profile || (length > 0 && std::memcmp(chunk + 4, "iCCP", 4) == 0);
    at += kChunkHeaderBytes + length + 4;
  }
  // Whether libpng can read the profile is told later; run() checks again with what it read.
  HRESULT hr = checkFrameSize(file.name(), width, height, depth == 16 ? kWide[layout] : kNarrow[layout], nullptr,
                              profile);
  if (failed(hr)) return hr;
  const uint64_t filteredRow = 1 + (width * channels * depth + 7) / 8;
  if (idat * kMaxDeflateRatio < filteredRow * height) {
    return fail(kErrBadImage, String::format("%s: the PNG image data is truncated: %llu bytes cannot hold %llux%llu pixels",
                                             file.name().c_str(), (unsigned long long)idat, (unsigned long long)width,
                                             (unsigned long long)height));
  }
  return kOk;
}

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
  // Read as black and white: 1-bit grey, or a 1-bit palette of black and white without
  // transparency, whose white index (1 for grey) this is; -1 otherwise.
  int whiteIndex = -1;
};

// The white index of a 1-bit palette whose two colours are black and white, else -1.
int paletteWhiteIndex(png_structp png, png_infop info) {
  png_colorp palette = nullptr;
  int entries = 0;
  if (!png_get_PLTE(png, info, &palette, &entries) || entries < 2) return -1;
  auto is = [](const png_color& c, png_byte v) { return c.red == v && c.green == v && c.blue == v; };
  if (is(palette[0], 0) && is(palette[1], 255)) return 1;
  if (is(palette[0], 255) && is(palette[1], 0)) return 0;
  return -1;
}

// Reads the header and sets the transformations; 0 on success.
int readHeader(PngState* st, PngInfo* out) {
  if (setjmp(png_jmpbuf(st->png))) return 1;
  png_set_read_fn(st->png, st, onRead);
  png_set_user_limits(st->png, kMaxInfoWord, kMaxInfoWord);
  png_set_chunk_malloc_max(st->png, kMaxChunkMalloc);
  png_read_info(st->png, st->info);
  png_get_IHDR(st->png, st->info, &out->width, &out->height, &out->bitDepth, &out->colourType, &out->interlace,
               nullptr, nullptr);
  out->trns = png_get_valid(st->png, st->info, PNG_INFO_tRNS) != 0;
  if (out->bitDepth == 1 && !out->trns) {
    if (out->colourType == PNG_COLOR_TYPE_GRAY) out->whiteIndex = 1;
    if (out->colourType == PNG_COLOR_TYPE_PALETTE) out->whiteIndex = paletteWhiteIndex(st->png, st->info);
  }
  if (out->whiteIndex < 0) {
    if (out->colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(st->png);
    if (out->colourType == PNG_COLOR_TYPE_GRAY && out->bitDepth < 8) png_set_expand_gray_1_2_4_to_8(st->png);
    if (out->trns) png_set_tRNS_to_alpha(st->png);
    if (out->bitDepth == 16) png_set_swap(st->png);  // native (little-endian) 16-bit samples
  }
  png_set_interlace_handling(st->png);
  png_read_update_info(st->png, st->info);
  return 0;
}

// png_read_image row by row, so that a cancel request ends it between two rows; the caller then
// throws the request, outside libpng's frames.
int readRows(PngState* st, png_bytep* rows, png_uint_32 height) {
  if (setjmp(png_jmpbuf(st->png))) return 1;
  const int passes = png_get_interlace_type(st->png, st->info) == PNG_INTERLACE_ADAM7 ? PNG_INTERLACE_ADAM7_PASSES : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      if (getCancelRequest() != 0) return 0;
      png_read_row(st->png, rows[y], nullptr);
    }
  }
  png_read_end(st->png, nullptr);
  return 0;
}

PixelFormat formatOf(png_structp png, png_infop info, const PngInfo& h) {
  if (h.whiteIndex >= 0) return PixelFormat::BlackWhite;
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
    HRESULT hr = kErrOutOfMemory;
    try {
      hr = st.info ? run(st, out) : fail(kErrOutOfMemory, "png_create_info_struct failed");
    } catch (const std::exception&) {
      hr = failFromCurrentException(file_->name());  // libpng's state is freed all the same
    }
    png_destroy_read_struct(&st.png, st.info ? &st.info : nullptr, nullptr);
    return hr;
  }

 private:
  HRESULT run(PngState& st, AutoPtr<MemoryFrame>* out) {
    HRESULT hr = checkClaims(*file_);
    if (failed(hr)) return hr;
    PngInfo h;
    if (readHeader(&st, &h)) return fail(kErrBadImage, String::format("%s: %s", file_->name().c_str(), st.message));
    const PixelFormat format = formatOf(st.png, st.info, h);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileBytes = 0;
    const bool hasProfile = png_get_iCCP(st.png, st.info, &name, &compression, &profile, &profileBytes) &&
                            MemoryFrame::keepsProfile(profile, profileBytes);
    hr = checkFrameSize(file_->name(), h.width, h.height, format, nullptr, hasProfile);
    if (failed(hr)) return hr;
    if (png_get_rowbytes(st.png, st.info) > rowBytesOf(format, h.width)) {
      return fail(kErrBadImage, String::format("%s: unexpected PNG row size", file_->name().c_str()));
    }
    AutoPtr<MemoryFrame> f = MemoryFrame::create(h.width, h.height, format);
    SimpleArray<png_bytep> rows(h.height, h.height);
    for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = f->row(y);
    const int rowsFailed = readRows(&st, rows.getBuffer(), h.height);
    throwIfCancelled();
    if (rowsFailed) return fail(kErrBadImage, String::format("%s: %s", file_->name().c_str(), st.message));
    // A palette whose index 0 is white: 1 is white in a black-and-white frame.
    if (h.whiteIndex == 0) {
      const uint32_t bytes = f->rowBytes();
      const uint8_t spare = (h.width & 7) ? uint8_t(0xFF00 >> (h.width & 7)) : 0xFF;
      for (png_uint_32 y = 0; y < h.height; ++y) {
        uint8_t* row = f->row(y);
        for (uint32_t i = 0; i < bytes; ++i) row[i] = uint8_t(~row[i]);
        row[bytes - 1] &= spare;
      }
    }

    png_uint_32 xppm = 0, yppm = 0;
    int unit = 0;
    if (png_get_pHYs(st.png, st.info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER) {
      f->setResolution(Resolution::fromDotsPerMetre(xppm, yppm));
    }
    if (hasProfile) f->setProfile(profile, profileBytes);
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
