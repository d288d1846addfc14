// TIFF files through libtiff: every directory a frame; bilevel (G3/G4 included), grey, RGB, CMYK,
// palette and YCbCr/JPEG pages, strips or tiles.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "imaging/imaging_internal.h"

namespace Orvane::DjVu::ImageFiles {

namespace {

// Inverts n bytes in place, eight at a time.
void invertBytes(uint8_t* p, size_t n) {
  size_t i = 0;
  for (uint64_t v; i + 8 <= n; i += 8) {
    std::memcpy(&v, p + i, 8);
    v = ~v;
    std::memcpy(p + i, &v, 8);
  }
  for (; i < n; ++i) p[i] = uint8_t(~p[i]);
}

// libtiff's own allocations for one object (strip tables, decoder state); far above what a real
// page needs, far below what a forged header can ask for.
constexpr tmsize_t kMaxLibtiffAllocation = tmsize_t(256) << 20;
// Directories a file may hold; libtiff walks them one by one to count them.
constexpr tdir_t kMaxDirectories = 65535;
// Largest expansion of the compression schemes (decoded bytes per stored byte) that prove a
// directory's strips or tiles can fill the frame it claims.
constexpr uint64_t kMaxPackBitsRatio = 64;    // a 2-byte run stands for 128 bytes
constexpr uint64_t kMaxLzwRatio = 3641;       // a code takes 9 bits or more and stands for 4096 bytes at most
constexpr uint64_t kMaxDeflateRatio = 1032;   // a 258-byte match in two 1-bit codes

// Decoded bytes one stored byte can give under `compression`; 0 where no bound is known (JPEG,
// whose arithmetic coding has none, and the rarer schemes).
uint64_t maxExpansion(uint16_t compression, uint64_t rowBytes) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return kMaxPackBitsRatio;
    case COMPRESSION_LZW: return kMaxLzwRatio;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: return kMaxDeflateRatio;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return rowBytes * 8;  // a row takes one bit at least
    default: return 0;
  }
}

// Bytes read ahead for libtiff's small reads (tags, and the strips of a G4 page, a few bytes to a few
// kilobytes each), so that a page takes a read call per block rather than one per strip.
constexpr uint64_t kReadAheadBytes = 64 * 1024;

struct TiffIo {
  const InputFile* file;
  uint64_t pos = 0;
  char message[512] = {};
  // The whole file in memory, which the handle then reads as a mapped file; null: not mapped.
  const uint8_t* map = nullptr;
  // The bytes at [aheadStart, aheadStart + aheadCount) of the file.
  std::unique_ptr<uint8_t[]> ahead;
  uint64_t aheadStart = 0;
  uint64_t aheadCount = 0;
};

tmsize_t ioRead(thandle_t h, void* buf, tmsize_t size) {
  TiffIo* io = static_cast<TiffIo*>(h);
  if (size <= 0 || io->pos >= io->file->size()) return 0;
  const uint64_t n = std::min<uint64_t>(uint64_t(size), io->file->size() - io->pos);
  if (n >= kReadAheadBytes) {
    if (!io->file->readAt(io->pos, buf, n)) return -1;
  } else {
    if (io->pos < io->aheadStart || io->pos + n > io->aheadStart + io->aheadCount) {
      if (!io->ahead) io->ahead = std::make_unique<uint8_t[]>(kReadAheadBytes);
      io->aheadCount = 0;
      const uint64_t count = std::min(kReadAheadBytes, io->file->size() - io->pos);
      if (!io->file->readAt(io->pos, io->ahead.get(), count)) return -1;
      io->aheadStart = io->pos;
      io->aheadCount = count;
    }
    std::memcpy(buf, io->ahead.get() + (io->pos - io->aheadStart), n);
  }
  io->pos += n;
  return tmsize_t(n);
}
tmsize_t ioWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t ioSeek(thandle_t h, toff_t off, int whence) {
  TiffIo* io = static_cast<TiffIo*>(h);
  uint64_t base = whence == SEEK_CUR ? io->pos : whence == SEEK_END ? io->file->size() : 0;
  io->pos = base + off;
  return io->pos;
}
int ioClose(thandle_t) { return 0; }
toff_t ioSize(thandle_t h) { return static_cast<TiffIo*>(h)->file->size(); }
int ioMap(thandle_t h, void** base, toff_t* size) {
  TiffIo* io = static_cast<TiffIo*>(h);
  if (!io->map) return 0;
  *base = const_cast<uint8_t*>(io->map);
  *size = io->file->size();
  return 1;
}
void ioUnmap(thandle_t, void*, toff_t) {}

int onError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  TiffIo* io = static_cast<TiffIo*>(user);
  std::vsnprintf(io->message, sizeof io->message, fmt, ap);
  return 1;
}
int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

class TiffDecoder : public Decoder {
 public:
  explicit TiffDecoder(InputFile* file) : file_(file) { io_.file = file; }
  ~TiffDecoder() override {
    if (mapped_) TIFFClose(mapped_);
    if (tif_) TIFFClose(tif_);
  }

  HRESULT open() {
    // Messages that come before an object exists would go to the global handlers.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    HRESULT hr = openHandle(&io_, &tif_);
    if (failed(hr)) return hr;
    // libtiff counts the directories whose link to the next one it can read. When the chain
    // breaks off, the directory whose link failed is still a frame if it reads, and the break
    // counts as one more frame, whose decoding reports the damage.
    io_.message[0] = 0;
    count_ = TIFFNumberOfDirectories(tif_);
    if (count_ > kMaxDirectories) count_ = kMaxDirectories;
    if (io_.message[0] && count_ > 0 && count_ + 1 < kMaxDirectories) {
      char reason[sizeof io_.message];
      std::snprintf(reason, sizeof reason, "%s", io_.message);
      io_.message[0] = 0;
      const bool lastReads = TIFFSetDirectory(tif_, tdir_t(count_)) != 0;
      std::snprintf(brokenReason_, sizeof brokenReason_, "%s", lastReads || !io_.message[0] ? reason : io_.message);
      brokenDirectory_ = lastReads ? count_ + 1 : count_;
      count_ = brokenDirectory_ + 1;
    }
    if (count_ == 0) return fail(kErrFrameMissing, String::format("%s: the TIFF file holds no image", file_->name().c_str()));
    return kOk;
  }

  HRESULT getFrameCount(uint32_t* count) override {
    *count = count_;
    return kOk;
  }

  HRESULT getFrame(uint32_t index, AutoPtr<Frame>* out) override {
    if (index >= count_) return fail(kErrFrameMissing, String::format("%s: no frame %u", file_->name().c_str(), index));
    if (index == brokenDirectory_) return damaged(index, brokenReason_);
    io_.message[0] = 0;
    dir_ = tif_;
    if (!TIFFSetDirectory(tif_, tdir_t(index))) return damaged(index, io_.message[0] ? io_.message : "broken directory");
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
    if (TIFFIsTiled(tif_) && compression == COMPRESSION_NONE) {
      const HRESULT hr = openMapped();
      if (failed(hr)) return hr;
      if (!TIFFSetDirectory(mapped_, tdir_t(index))) return damaged(index, io_.message[0] ? io_.message : "broken directory");
      dir_ = mapped_;
    }
    return decodeFrame(file_->name(), out, [this](AutoPtr<MemoryFrame>* f) { return decodeDirectory(f); });
  }

  const char* getFormatName() const override { return "TIFF"; }

 private:
  // A libtiff handle over the file through `io`, mapped when `io` holds the file in memory. Its
  // messages go to io_ whichever handle it is.
  HRESULT openHandle(TiffIo* io, TIFF** out) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return fail(kErrOutOfMemory, "TIFFOpenOptionsAlloc failed");
    TIFFOpenOptionsSetErrorHandlerExtR(opts, onError, &io_);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, onWarning, &io_);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxLibtiffAllocation);
    *out = TIFFClientOpenExt(file_->name().c_str(), io->map ? "r" : "rm", io, ioRead, ioWrite, ioSeek, ioClose, ioSize,
                             ioMap, ioUnmap, opts);
    TIFFOpenOptionsFree(opts);
    return *out ? kOk : broken();
  }

  // libtiff reads uncompressed tiles for its RGBA image only from a mapped file: read through the
  // file's procedures, every tile whose size is not a multiple of 1024 bytes fails as having an
  // invalid byte count. Directories of such tiles are decoded through a second handle that maps a
  // copy of the whole file in memory, made at the first of them (a file of 2 GB or more is refused,
  // as the formats read whole are).
  HRESULT openMapped() {
    if (mapped_) return kOk;
    HRESULT hr = file_->readAll(&image_);
    if (failed(hr)) return hr;
    mappedIo_.file = file_.get();
    mappedIo_.map = image_.getBuffer();
    return openHandle(&mappedIo_, &mapped_);
  }

  HRESULT damaged(uint32_t index, const char* reason) const {
    return fail(kErrBadImage, String::format("%s: the TIFF file is damaged: directory %u cannot be read: %s",
                                             file_->name().c_str(), index + 1, reason));
  }

  HRESULT broken() const {
    return fail(kErrBadImage, String::format("%s: %s", file_->name().c_str(), io_.message[0] ? io_.message : "broken TIFF file"));
  }

  HRESULT decodeDirectory(AutoPtr<MemoryFrame>* out) {
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG, inkset = INKSET_CMYK;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (!TIFFGetField(dir_, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(dir_, TIFFTAG_IMAGELENGTH, &h)) return broken();
    TIFFGetFieldDefaulted(dir_, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(dir_, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(dir_, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(dir_, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    TIFFGetFieldDefaulted(dir_, TIFFTAG_INKSET, &inkset);
    if (!TIFFGetField(dir_, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISWHITE;
    const bool tiled = TIFFIsTiled(dir_);
    const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    const bool contig = planar == PLANARCONFIG_CONTIG || spp == 1;

    PixelFormat format;
    bool scanlines = !tiled && contig;
    if (grey && spp == 1 && bps == 1) {
      format = PixelFormat::BlackWhite;
    } else if (scanlines && grey && spp == 1 && (bps == 8 || bps == 16)) {
      format = bps == 8 ? PixelFormat::Gray8 : PixelFormat::Gray16;
    } else if (scanlines && photometric == PHOTOMETRIC_RGB && spp == 3 && (bps == 8 || bps == 16)) {
      format = bps == 8 ? PixelFormat::Rgb24 : PixelFormat::Rgb48;
    } else if (scanlines && photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && spp == 4 && bps == 8) {
      format = PixelFormat::Cmyk32;
    } else {
      scanlines = false;
      format = extraCount > 0 ? PixelFormat::Rgba32 : grey ? PixelFormat::Gray8 : PixelFormat::Rgb24;
    }
    uint32_t iccBytes = 0;
    void* icc = nullptr;
    const bool hasProfile = TIFFGetField(dir_, TIFFTAG_ICCPROFILE, &iccBytes, &icc) &&
                            MemoryFrame::keepsProfile(static_cast<uint8_t*>(icc), iccBytes);
    HRESULT hr = checkFrameSize(file_->name(), w, h, format, nullptr, hasProfile);
    if (failed(hr)) return hr;
    hr = checkStoredData(h, spp, planar);
    if (failed(hr)) return hr;
    AutoPtr<MemoryFrame> f = MemoryFrame::create(w, h, format);

    if (format == PixelFormat::BlackWhite && !scanlines) {
      hr = readBilevelThroughRgba(f.get());
    } else if (scanlines) {
      hr = readScanlines(f.get(), photometric == PHOTOMETRIC_MINISWHITE && format != PixelFormat::Cmyk32);
    } else {
      hr = readRgba(f.get(), extraCount > 0 && extra && extra[0] == EXTRASAMPLE_UNASSALPHA);
    }
    if (failed(hr)) return hr;

    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(dir_, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(dir_, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(dir_, TIFFTAG_YRESOLUTION, &yres) &&
        (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER)) {
      f->setResolution(unit == RESUNIT_CENTIMETER ? Resolution::fromDotsPerCentimetre(xres, yres)
                                                  : Resolution::fromDpi(xres, yres));
    }
    if (hasProfile) f->setProfile(static_cast<uint8_t*>(icc), iccBytes);
    *out = f;
    return kOk;
  }

  // The strips or tiles as the file holds them (clipped to its end) against the bytes the
  // directory claims, through the compression's largest expansion: a header whose data cannot
  // fill it fails as truncated before the frame is allocated.
  HRESULT checkStoredData(uint32_t height, uint16_t spp, uint16_t planar) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(dir_, TIFFTAG_COMPRESSION, &compression);
    const bool tiled = TIFFIsTiled(dir_);
    const uint64_t rowBytes = uint64_t(tiled ? TIFFTileRowSize64(dir_) : TIFFScanlineSize64(dir_));
    const uint64_t ratio = maxExpansion(compression, rowBytes);
    if (ratio == 0) return kOk;
    const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    const uint32_t n = tiled ? TIFFNumberOfTiles(dir_) : TIFFNumberOfStrips(dir_);
    const uint64_t claimed = tiled ? uint64_t(TIFFTileSize64(dir_)) * n : uint64_t(TIFFVStripSize64(dir_, height)) * planes;
    uint64_t stored = 0;
    for (uint32_t i = 0; i < n && stored * ratio < claimed; ++i) {
      const uint64_t offset = TIFFGetStrileOffset(dir_, i), count = TIFFGetStrileByteCount(dir_, i);
      if (offset < file_->size()) stored += std::min(count, file_->size() - offset);
    }
    if (stored * ratio < claimed) {
      return fail(kErrBadImage, String::format("%s: the TIFF image data is truncated: %llu stored bytes cannot hold the %llu "
                                               "bytes of the directory",
                                               file_->name().c_str(), (unsigned long long)stored, (unsigned long long)claimed));
    }
    return kOk;
  }

  // Rows as stored; MinIsWhite grey and bilevel pages are inverted so that 0 is black.
  HRESULT readScanlines(MemoryFrame* f, bool invert) {
    if (uint64_t(TIFFScanlineSize64(dir_)) != f->rowBytes()) return broken();
    // Every sample is inverted bit by bit, 16-bit grey included: the whole row at once.
    const size_t rowBytes = f->rowBytes();
    for (uint32_t y = 0; y < f->height(); ++y) {
      throwIfCancelled();
      uint8_t* row = f->row(y);
      if (TIFFReadScanline(dir_, row, y, 0) < 0) return broken();
      if (invert) invertBytes(row, rowBytes);
    }
    if (f->format() == PixelFormat::BlackWhite && (f->width() & 7)) {
      const uint8_t spare = uint8_t(0xFF00 >> (f->width() & 7));
      for (uint32_t y = 0; y < f->height(); ++y) f->row(y)[f->rowBytes() - 1] &= spare;
    }
    return kOk;
  }

  HRESULT readRgbaRaster(MemoryFrame* f, SimpleArray<uint32_t>* raster) {
    char reason[1024] = {};
    if (!TIFFRGBAImageOK(dir_, reason)) {
      return fail(kErrUnsupported, String::format("%s: %s", file_->name().c_str(), reason));
    }
    // Four bytes a pixel: refuse what the frame limit would refuse for Rgba32.
    HRESULT hr = checkFrameSize(file_->name(), f->width(), f->height(), PixelFormat::Rgba32, nullptr);
    if (failed(hr)) return hr;
    const uint32_t n = f->width() * f->height();
    raster->setSize(n, n);
    if (!TIFFReadRGBAImageOriented(dir_, f->width(), f->height(), raster->getBuffer(), ORIENTATION_TOPLEFT, 0)) return broken();
    return kOk;
  }

  HRESULT readRgba(MemoryFrame* f, bool premultiplied) {
    SimpleArray<uint32_t> raster;
    HRESULT hr = readRgbaRaster(f, &raster);
    if (failed(hr)) return hr;
    (void)premultiplied;  // libtiff hands out premultiplied colour for both kinds of alpha
    const uint32_t w = f->width();
    for (uint32_t y = 0; y < f->height(); ++y) {
      const uint32_t* s = raster.getBuffer() + uint64_t(y) * w;
      uint8_t* d = f->row(y);
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t p = s[x];
        const uint8_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p), a = TIFFGetA(p);
        switch (f->format()) {
          case PixelFormat::Gray8: d[x] = r; break;
          case PixelFormat::Rgb24:
            d[3 * x] = r, d[3 * x + 1] = g, d[3 * x + 2] = b;
            break;
          default: {
            auto un = [a](uint32_t v) { return uint8_t(a ? std::min<uint32_t>(255, (v * 255 + a / 2) / a) : 0); };
            d[4 * x] = un(r), d[4 * x + 1] = un(g), d[4 * x + 2] = un(b), d[4 * x + 3] = a;
          }
        }
      }
    }
    return kOk;
  }

  HRESULT readBilevelThroughRgba(MemoryFrame* f) {
    SimpleArray<uint32_t> raster;
    HRESULT hr = readRgbaRaster(f, &raster);
    if (failed(hr)) return hr;
    for (uint32_t y = 0; y < f->height(); ++y) {
      const uint32_t* s = raster.getBuffer() + uint64_t(y) * f->width();
      uint8_t* d = f->row(y);
      std::memset(d, 0, f->rowBytes());
      for (uint32_t x = 0; x < f->width(); ++x) {
        if (TIFFGetR(s[x]) >= 128) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
      }
    }
    return kOk;
  }

  AutoPtr<InputFile> file_;
  TiffIo io_;
  TIFF* tif_ = nullptr;
  // The handle over the file in memory (openMapped), and the one at the directory being decoded.
  ByteArray image_;
  TiffIo mappedIo_;
  TIFF* mapped_ = nullptr;
  TIFF* dir_ = nullptr;
  uint32_t count_ = 0;
  uint32_t brokenDirectory_ = UINT32_MAX;  // the directory the chain breaks off at, if it does
  char brokenReason_[512] = {};
};

}  // namespace

HRESULT openTiffDecoder(InputFile* file, AutoPtr<Decoder>* out) { return openDecoder<TiffDecoder>(file, out); }

}  // namespace Orvane::DjVu::ImageFiles
