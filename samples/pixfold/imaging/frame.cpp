// Decoded frames in memory, the input file, format sniffing and failure reasons.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/imaging_internal.h"

namespace Orvane::DjVu::ImageFiles {

namespace {

// The reason for the last failure, kept separately for each thread. fail overwrites it and a
// success never clears it, so it only describes the call that just returned a failure.
thread_local String lastError;

// A colour context holding its own copy of the profile bytes, or no bytes when size is 0; whether
// it counts as sRGB is decided by whoever creates it.
class ProfileContext : public ColorContext {
 public:
  ProfileContext(const uint8_t* bytes, uint64_t size, bool srgb) : srgb_(srgb) {
    if (size) profile_.add(bytes, uint32_t(size));
  }
  const ByteArray& getProfile() const override { return profile_; }
  bool isSrgb() const override { return srgb_; }

 private:
  ByteArray profile_;
  bool srgb_;
};

// ICC profiles are small; a larger block is not a profile we would use.
constexpr uint64_t kMaxProfileBytes = uint64_t(16) << 20;

constexpr double kCentimetresPerInch = 2.54;
constexpr double kMetresPerInch = 0.0254;
// One dot per metre, the step of a resolution stored in dots per metre, in dpi.
constexpr double kDotPerMetreInDpi = kMetresPerInch;
// Metric resolutions are rounded to this fraction of a dot per inch.
constexpr double kDpiSteps = 100;

}  // namespace

String getLastErrorText() { return lastError; }

// Records the reason for this thread and passes the code through, so a failure can be returned in
// one statement.
HRESULT fail(HRESULT hr, const String& text) {
  lastError = text;
  return hr;
}

HRESULT fail(HRESULT hr, const char* text) { return fail(hr, String(Utf8Str(text))); }

// An Exception's code becomes a failure in the Orvane facility that keeps the code's low 16 bits,
// e.g. 0x12345 gives kErrFacilityOrvane | 0x2345; out of memory maps to kErrOutOfMemory instead.
HRESULT hresultFromErrorCode(int32_t code) {
  if (code == errOutOfMemory) return kErrOutOfMemory;
  return HRESULT(uint32_t(kErrFacilityOrvane) | (uint32_t(code) & 0xFFFF));
}

// Must be called inside a catch handler, because the bare throw rethrows the exception being
// handled. Exception is tried first so its error code survives, then bad_alloc; an exception not
// derived from std::exception leaves this function.
HRESULT failFromCurrentException(const String& name) {
  try {
    throw;
  } catch (const Exception& e) {
    return fail(hresultFromErrorCode(e.getErrorCode()), String::format("%s: %s", name.c_str(), e.what()));
  } catch (const std::bad_alloc&) {
    return fail(kErrOutOfMemory, String::format("%s: out of memory", name.c_str()));
  } catch (const std::exception& e) {
    return fail(kErrFail, String::format("%s: %s", name.c_str(), e.what()));
  }
}

MemoryAllocator* frameAllocator() { return MemoryAllocator::getLargeBlocks(); }

// Whole bytes a pixel takes in a frame row. BlackWhite packs eight pixels into a byte, so it gives
// 0 and rowBytesOf handles it separately.
uint32_t bytesPerPixel(PixelFormat f) {
  switch (f) {
    case PixelFormat::BlackWhite: return 0;
    case PixelFormat::Gray8:
    case PixelFormat::Indexed8: return 1;
    case PixelFormat::Gray16:
    case PixelFormat::GrayAlpha16: return 2;
    case PixelFormat::Bgr24:
    case PixelFormat::Rgb24: return 3;
    case PixelFormat::Rgba32:
    case PixelFormat::GrayAlpha32:
    case PixelFormat::Cmyk32: return 4;
    case PixelFormat::Rgb48: return 6;
    case PixelFormat::Rgba64: return 8;
  }
  return 0;
}

const char* pixelFormatName(PixelFormat f) {
  switch (f) {
    case PixelFormat::BlackWhite: return "BlackWhite";
    case PixelFormat::Gray8: return "8bppGray";
    case PixelFormat::Bgr24: return "24bppBGR";
    case PixelFormat::Rgb24: return "24bppRGB";
    case PixelFormat::Indexed8: return "8bppIndexed";
    case PixelFormat::Gray16: return "16bppGray";
    case PixelFormat::Rgb48: return "48bppRGB";
    case PixelFormat::Rgba32: return "32bppRGBA";
    case PixelFormat::Rgba64: return "64bppRGBA";
    case PixelFormat::GrayAlpha16: return "16bppGrayAlpha";
    case PixelFormat::GrayAlpha32: return "32bppGrayAlpha";
    case PixelFormat::Cmyk32: return "32bppCMYK";
  }
  return "unknown";
}

// Rows carry no padding: a BlackWhite row of 10 pixels takes (10 + 7) / 8 = 2 bytes, and an Rgb48
// row of 10 pixels takes 60.
uint64_t rowBytesOf(PixelFormat format, uint64_t width) {
  return format == PixelFormat::BlackWhite ? (width + 7) / 8 : width * bytesPerPixel(format);
}

// 1 for BlackWhite and Gray8; 1 for the other grey formats only when a profile is used; 3 for
// everything else, indexed and CMYK included.
uint32_t pageBytesPerPixel(PixelFormat format, bool withProfile) {
  switch (format) {
    case PixelFormat::BlackWhite:  // unpacked by the page encoder
    case PixelFormat::Gray8: return 1;
    case PixelFormat::Bgr24:
    case PixelFormat::Rgb24: return 3;
    case PixelFormat::Gray16:
    case PixelFormat::GrayAlpha16:
    case PixelFormat::GrayAlpha32: return withProfile ? 1 : 3;  // the colour transform keeps grey grey
    default: return 3;
  }
}

// Refuses a frame before any pixel memory is taken: zero or more than kMaxInfoWord on a side, a
// decoded frame of kMaxFrameBytes or more, or a converted page of that size. When asked for,
// rowBytes gets the unpadded row length.
HRESULT checkFrameSize(const String& name, uint64_t width, uint64_t height, PixelFormat format, uint32_t* rowBytes,
                       bool withProfile) {
  if (width == 0 || height == 0) {
    return fail(kErrBadHeader, String::format("%s: the image has no pixels (%llux%llu)", name.c_str(),
                                              (unsigned long long)width, (unsigned long long)height));
  }
  if (width > kMaxInfoWord || height > kMaxInfoWord) {
    return fail(kErrTooLarge, String::format("%s: %llux%llu pixels exceed %u pixels a side", name.c_str(),
                                             (unsigned long long)width, (unsigned long long)height, kMaxInfoWord));
  }
  const uint64_t row = rowBytesOf(format, width);
  if (row * height >= kMaxFrameBytes) {
    return fail(kErrTooLarge, String::format("%s: a %llux%llu frame needs %llu bytes, more than 2 GB", name.c_str(),
                                             (unsigned long long)width, (unsigned long long)height,
                                             (unsigned long long)(row * height)));
  }
  // What the converter copies out for the page encoder must fit as well: a small G4 file claiming
  // 60000x60000, or an 8-bit RLE bitmap of 30000x30000 that is 2.7 GB as 24-bit BGR, is refused here
  // like any other bomb.
  const uint64_t pageBytes = width * height * pageBytesPerPixel(format, withProfile);
  if (pageBytes >= kMaxFrameBytes) {
    return fail(kErrTooLarge, String::format("%s: a %llux%llu frame needs %llu bytes as a page of %u bytes a pixel, "
                                             "more than 2 GB",
                                             name.c_str(), (unsigned long long)width, (unsigned long long)height,
                                             (unsigned long long)pageBytes, pageBytesPerPixel(format, withProfile)));
  }
  if (rowBytes) *rowBytes = uint32_t(row);
  return kOk;
}

// Both values must be finite, above 0 and at most kMaxInfoWord. If either fails this, neither
// value is kept and valid is not set.
Resolution Resolution::fromDpi(double x, double y) {
  Resolution r;
  auto ok = [](double v) { return std::isfinite(v) && v > 0 && v <= kMaxInfoWord; };
  if (ok(x) && ok(y)) {
    r.x = x;
    r.y = y;
    r.valid = true;
  }
  return r;
}

Resolution Resolution::fromDotsPerCentimetre(double x, double y) {
  // Converts dots per centimetre to dpi rounded to a hundredth: 118 per cm gives 118 × 2.54 =
  // 299.72.
  auto dpi = [](double perCm) { return std::round(perCm * kCentimetresPerInch * kDpiSteps) / kDpiSteps; };
  return fromDpi(dpi(x), dpi(y));
}

Resolution Resolution::fromDotsPerMetre(double x, double y) {
  // Dots per metre are whole numbers, so they can only land within 0.0254 dpi of a value. A result
  // that close to a whole number snaps to it: 3780 gives 96.012 and then 96. Otherwise the result
  // is kept to a hundredth: 2000 gives 50.8.
  auto dpi = [](double perMetre) {
    const double exact = perMetre * kMetresPerInch;
    const double whole = std::round(exact);
    return std::fabs(exact - whole) <= kDotPerMetreInDpi ? whole : std::round(exact * kDpiSteps) / kDpiSteps;
  };
  return fromDpi(dpi(x), dpi(y));
}

HRESULT BitmapSource::copyAllPixels(uint32_t stride, uint64_t bufferSize, uint8_t* buffer) {
  uint32_t w = 0, h = 0;
  HRESULT hr = getSize(&w, &h);
  if (failed(hr)) return hr;
  return copyPixels(0, h, stride, bufferSize, buffer);
}

MemoryFrame::MemoryFrame(uint32_t width, uint32_t height, PixelFormat format, uint32_t rowBytes)
    : width_(width), height_(height), format_(format), rowBytes_(rowBytes), pixels_(0, 0, frameAllocator()) {}

// Sizes are not checked here; the BMP decoder calls checkFrameSize before it creates a frame.
AutoPtr<MemoryFrame> MemoryFrame::create(uint32_t width, uint32_t height, PixelFormat format) {
  const uint32_t row = uint32_t(rowBytesOf(format, width));
  AutoPtr<MemoryFrame> f(new MemoryFrame(width, height, format, row));
  f->pixels_.setSize(row * height, row * height);  // zeroed
  return f;
}

HRESULT MemoryFrame::getSize(uint32_t* width, uint32_t* height) {
  *width = width_;
  *height = height_;
  return kOk;
}

// Fails and sets the reason when the file held no usable resolution; convertToBgr24 and
// transformToSrgb then leave their new frame without one.
HRESULT MemoryFrame::getResolution(double* dpiX, double* dpiY) {
  if (!resolution_.valid) return fail(kErrFail, "the image holds no resolution");
  *dpiX = resolution_.x;
  *dpiY = resolution_.y;
  return kOk;
}

HRESULT MemoryFrame::getPixelFormat(PixelFormat* format) {
  *format = format_;
  return kOk;
}

// Copies rows y to y + h − 1 into buffer at the given stride. The stride may exceed the row length
// but must not fall short of it.
HRESULT MemoryFrame::copyPixels(uint32_t y, uint32_t h, uint32_t stride, uint64_t bufferSize, uint8_t* buffer) {
  if (uint64_t(y) + h > height_ || stride < rowBytes_) return fail(kErrInvalidArg, "copyPixels: bad rectangle or stride");
  if (h == 0) return kOk;
  // The last row needs only its own bytes, not a full stride: 3 rows of 9 bytes at stride 12 need
  // 12 × 2 + 9 = 33 bytes.
  if (uint64_t(stride) * (h - 1) + rowBytes_ > bufferSize) return fail(kErrInvalidArg, "copyPixels: buffer too small");
  for (uint32_t i = 0; i < h; ++i) {
    throwIfCancelled();
    std::memcpy(buffer + uint64_t(i) * stride, row(y + i), rowBytes_);
  }
  return kOk;
}

uint32_t MemoryFrame::getColorContextCount() { return profile_ ? 1 : 0; }

HRESULT MemoryFrame::getColorContext(uint32_t index, AutoPtr<ColorContext>* out) {
  if (index != 0 || !profile_) return fail(kErrInvalidArg, "no such colour context");
  *out = profile_;
  return kOk;
}

// A profile that is null, empty or larger than 16 MB is not kept.
bool MemoryFrame::keepsProfile(const uint8_t* bytes, uint64_t size) {
  return bytes && size && size <= kMaxProfileBytes;
}

// A refused profile leaves any earlier one in place. Profiles set here are never marked sRGB,
// since their size is never 0.
void MemoryFrame::setProfile(const uint8_t* bytes, uint64_t size) {
  if (keepsProfile(bytes, size)) profile_ = createProfileContext(bytes, size);
}

// A size of 0 makes a context marked sRGB with no profile bytes.
AutoPtr<ColorContext> createProfileContext(const uint8_t* bytes, uint64_t size) {
  return AutoPtr<ColorContext>(new ProfileContext(bytes, size, size == 0));
}

// Missing-file and not-a-directory errors map to kErrFileNotFound, permission errors map to
// kErrAccessDenied and all others to kErrFail, each reported with the system's message.
HRESULT InputFile::open(const String& path, AutoPtr<InputFile>* out) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused right after.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    const HRESULT hr = err == ENOENT || err == ENOTDIR ? kErrFileNotFound
                       : err == EACCES || err == EPERM ? kErrAccessDenied
                                                        : kErrFail;
    return fail(hr, String::format("%s: %s", path.c_str(), std::strerror(err)));
  }
  struct stat st;
  // Directories, FIFOs and devices are refused as access denied, so an InputFile returned here is
  // a regular file whose size is known.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(kErrAccessDenied, String::format("%s: not a regular file", path.c_str()));
  }
  const int flags = fcntl(fd, F_GETFL);
  // Clears O_NONBLOCK again so that later reads block as usual; a failing fcntl is ignored.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *out = AutoPtr<InputFile>(new InputFile(fd, path, uint64_t(st.st_size)));
  return kOk;
}

InputFile::~InputFile() { ::close(fd_); }

// Reads exactly n bytes at offset without moving a file position, looping over short reads and
// retrying on EINTR. Reaching the end of the file or hitting an error gives false, and the buffer
// may then be partly filled.
bool InputFile::readAt(uint64_t offset, void* buffer, uint64_t n) const {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    const ssize_t r = pread(fd_, p, size_t(n), off_t(offset));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    p += r;
    n -= uint64_t(r);
    offset += uint64_t(r);
  }
  return true;
}

// A file of kMaxFrameBytes or more is refused before its size is cast to 32 bits.
HRESULT InputFile::readAll(ByteArray* out) const {
  if (size_ >= kMaxFrameBytes) return fail(kErrTooLarge, String::format("%s: the file is larger than 2 GB", name_.c_str()));
  out->setSize(uint32_t(size_), uint32_t(size_) + 1);
  if (size_ && !readAt(0, out->getBuffer(), size_)) {
    return fail(kErrBadImage, String::format("%s: cannot read the file", name_.c_str()));
  }
  return kOk;
}

// Chooses a decoder from the first bytes alone; a signature longer than n never matches. The WEBP
// test needs 12 bytes, which kSniffBytes covers.
DecoderOpener sniffFormat(const uint8_t* h, uint64_t n) {
  auto is = [&](const char* magic, uint64_t len) { return n >= len && std::memcmp(h, magic, len) == 0; };
  if (is("II*\0", 4) || is("MM\0*", 4) || is("II+\0", 4) || is("MM\0+", 4)) return openTiffDecoder;
  if (is("\x89PNG\r\n\x1a\n", 8)) return openPngDecoder;
  if (is("\xFF\xD8\xFF", 3)) return openJpegDecoder;
  if (is("GIF87a", 6) || is("GIF89a", 6)) return openGifDecoder;
  if (n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0) return openWebpDecoder;
  if (is("BM", 2)) return openBmpDecoder;
  // PNM files start with 'P' and a digit from 1 to 6: the plain and raw bitmap, greymap and pixmap
  // kinds.
  if (n >= 2 && h[0] == 'P' && h[1] >= '1' && h[1] <= '6') return openPnmDecoder;
  return nullptr;
}

// A single-frame file has only frame 0, and any other index fails with kErrFrameMissing;
// decodeFrame is handed the subclass's decode to run.
HRESULT SingleFrameDecoder::getFrame(uint32_t index, AutoPtr<Frame>* out) {
  if (index != 0) return fail(kErrFrameMissing, String::format("%s: no frame %u", file_->name().c_str(), index));
  return decodeFrame(file_->name(), out, [this](AutoPtr<MemoryFrame>* frame) { return decode(frame); });
}

}  // namespace Orvane::DjVu::ImageFiles
