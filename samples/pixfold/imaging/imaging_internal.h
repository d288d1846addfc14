// Shared pieces of the decoders: decoded frames in memory, the open input file, error reporting.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>

#include "chunkmanager/page_info.h"
#include "imaging/imaging.h"
#include "orv_cancel.h"

namespace Orvane::DjVu::ImageFiles {

// Records the reason of a failure for getLastErrorText and returns hr.
HRESULT fail(HRESULT hr, const String& text);
HRESULT fail(HRESULT hr, const char* text);
// Inside a catch block: the exception being handled as a failure of `name`, keeping its own code
// (hresultFromErrorCode), an allocation failure as kErrOutOfMemory.
HRESULT failFromCurrentException(const String& name);

// Blocks of zeroed memory for frames and rasters: a large block is mapped on first touch, so a
// frame that fails early (a truncated file) commits only the rows it reached.
MemoryAllocator* frameAllocator();

// Checks a frame's dimensions against the limits and computes its row size; kErrTooLarge (with the
// reason recorded, naming `name`) when the frame, or the pixels the converter makes of it for the
// page encoder, would be too big, before anything is allocated. `withProfile`: the frame carries an
// embedded colour profile (a grey frame then stays 8-bit grey instead of becoming 24-bit BGR).
HRESULT checkFrameSize(const String& name, uint64_t width, uint64_t height, PixelFormat format, uint32_t* rowBytes,
                       bool withProfile = false);
uint64_t rowBytesOf(PixelFormat format, uint64_t width);
// Bytes a pixel of what the converter hands the page encoder for a frame of `format`: the encoder's
// own layouts as they are (a mask counted unpacked), a grey frame with an embedded profile as 8-bit
// grey, every other as 24-bit BGR.
uint32_t pageBytesPerPixel(PixelFormat format, bool withProfile);

// Resolution as found in a file: dots per inch, or unset. Zero, negative, not finite or above
// kMaxInfoWord means unreadable.
struct Resolution {
  double x = 0;
  double y = 0;
  bool valid = false;
  static Resolution fromDpi(double x, double y);
  // From dots per centimetre, rounded to 0.01 dpi: scanners store 300 dpi as 118.11 per cm or
  // 11811 per metre, which is 299.9994 dpi.
  static Resolution fromDotsPerCentimetre(double x, double y);
  // Whole dots per metre (PNG, BMP): a resolution within one dot per metre (0.0254 dpi) of a whole
  // number of dpi is that number, since writers truncate (ImageMagick stores 150 dpi as 5905, 149.99).
  static Resolution fromDotsPerMetre(double x, double y);
};

// A decoded frame held in memory with its rows, palette and profile.
class MemoryFrame : public Frame {
 public:
  // Allocates width x height pixels of `format`; limits must have been checked.
  static AutoPtr<MemoryFrame> create(uint32_t width, uint32_t height, PixelFormat format);

  HRESULT getSize(uint32_t* width, uint32_t* height) override;
  HRESULT getResolution(double* dpiX, double* dpiY) override;
  HRESULT getPixelFormat(PixelFormat* format) override;
  HRESULT copyPixels(uint32_t y, uint32_t h, uint32_t stride, uint64_t bufferSize, uint8_t* buffer) override;
  uint32_t getColorContextCount() override;
  HRESULT getColorContext(uint32_t index, AutoPtr<ColorContext>* out) override;

  uint8_t* row(uint32_t y) { return pixels_.getBuffer() + uint64_t(y) * rowBytes_; }
  uint32_t rowBytes() const { return rowBytes_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  PixelFormat format() const { return format_; }
  void setResolution(const Resolution& r) { resolution_ = r; }
  // Palette entries as red, green, blue, alpha (Indexed8 only).
  SimpleArray<uint32_t>& palette() { return palette_; }
  // Attaches an embedded ICC profile (ignored when keepsProfile says no).
  void setProfile(const uint8_t* bytes, uint64_t size);
  // Whether setProfile keeps the profile: not empty, and small enough to be one we would use.
  static bool keepsProfile(const uint8_t* bytes, uint64_t size);

 private:
  MemoryFrame(uint32_t width, uint32_t height, PixelFormat format, uint32_t rowBytes);
  uint32_t width_, height_;
  PixelFormat format_;
  uint32_t rowBytes_;
  ByteArray pixels_;
  Resolution resolution_;
  SimpleArray<uint32_t> palette_;
  AutoPtr<ColorContext> profile_;
};

// Packs red, green, blue, alpha into a palette entry.
inline uint32_t packRgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

AutoPtr<ColorContext> createProfileContext(const uint8_t* bytes, uint64_t size);

// The open input: a regular file's descriptor (closed with the object) and its name for messages.
class InputFile : public Referable {
 public:
  // Opens `path` for reading; refuses anything but a regular file before reading a byte.
  static HRESULT open(const String& path, AutoPtr<InputFile>* out);
  ~InputFile() override;
  int fd() const { return fd_; }
  const String& name() const { return name_; }
  uint64_t size() const { return size_; }
  // Reads exactly n bytes at offset; false at the end of the file or on an error.
  bool readAt(uint64_t offset, void* buffer, uint64_t n) const;
  // Reads the whole file (the formats whose libraries take a memory block).
  HRESULT readAll(ByteArray* out) const;

 private:
  InputFile(int fd, const String& name, uint64_t size) : fd_(fd), name_(name), size_(size) {}
  int fd_;
  String name_;
  uint64_t size_;
};

// Buffered reading of an input file from an offset on, a byte or a block at a time.
class FileReader {
 public:
  FileReader(const InputFile* file, uint64_t offset) : file_(file), pos_(offset) {}
  // Next byte, or -1 at the end.
  int get() {
    if (at_ == count_ && !fill()) return -1;
    ++pos_;
    return buffer_[at_++];
  }
  int peek() {
    if (at_ == count_ && !fill()) return -1;
    return buffer_[at_];
  }
  uint64_t pos() const { return pos_; }
  // Reads exactly n bytes; false at the end of the file.
  bool read(uint8_t* dst, uint64_t n) {
    while (n > 0) {
      if (at_ == count_ && !fill()) return false;
      const uint64_t k = std::min<uint64_t>(n, count_ - at_);
      std::memcpy(dst, buffer_ + at_, size_t(k));
      at_ += uint32_t(k);
      pos_ += k;
      dst += k;
      n -= k;
    }
    return true;
  }

 private:
  // Bytes read from the file at a time.
  static constexpr uint32_t kReadChunk = 64 * 1024;

  bool fill() {
    if (pos_ >= file_->size()) return false;
    const uint64_t n = std::min<uint64_t>(kReadChunk, file_->size() - pos_);
    if (!file_->readAt(pos_, buffer_, n)) return false;
    at_ = 0;
    count_ = uint32_t(n);
    return true;
  }
  const InputFile* file_;
  uint64_t pos_;
  uint8_t buffer_[kReadChunk];
  uint32_t at_ = 0;
  uint32_t count_ = 0;
};

// Decoder factories, one per container; each takes the file whose first bytes matched.
HRESULT openTiffDecoder(InputFile* file, AutoPtr<Decoder>* out);
HRESULT openPngDecoder(InputFile* file, AutoPtr<Decoder>* out);
HRESULT openJpegDecoder(InputFile* file, AutoPtr<Decoder>* out);
HRESULT openGifDecoder(InputFile* file, AutoPtr<Decoder>* out);
HRESULT openWebpDecoder(InputFile* file, AutoPtr<Decoder>* out);
HRESULT openBmpDecoder(InputFile* file, AutoPtr<Decoder>* out);
HRESULT openPnmDecoder(InputFile* file, AutoPtr<Decoder>* out);

// Makes a decoder D over `file` and runs its open() (which reads the headers); an allocation
// failure becomes kErrOutOfMemory.
template <class D>
HRESULT openDecoder(InputFile* file, AutoPtr<Decoder>* out) {
  try {
    AutoPtr<D> d(new D(file));
    const HRESULT hr = d->open();
    if (failed(hr)) return hr;
    *out = d.get();
    return kOk;
  } catch (const std::exception&) {
    return failFromCurrentException(file->name());
  }
}

// Runs decode(&frame), which answers an HRESULT, and hands the frame to `out` when it succeeds; an
// exception thrown inside becomes a failure of the file `name` (failFromCurrentException).
template <class Decode>
HRESULT decodeFrame(const String& name, AutoPtr<Frame>* out, Decode decode) {
  try {
    AutoPtr<MemoryFrame> frame;
    const HRESULT hr = decode(&frame);
    if (failed(hr)) return hr;
    *out = frame.get();
    return kOk;
  } catch (const std::exception&) {
    return failFromCurrentException(name);
  }
}

// Chooses the container by the first bytes; null when none matches.
using DecoderOpener = HRESULT (*)(InputFile*, AutoPtr<Decoder>*);
DecoderOpener sniffFormat(const uint8_t* head, uint64_t n);

// A decoder whose single frame is decoded on request.
class SingleFrameDecoder : public Decoder {
 public:
  HRESULT getFrameCount(uint32_t* count) override {
    *count = 1;
    return kOk;
  }
  HRESULT getFrame(uint32_t index, AutoPtr<Frame>* out) override;

 protected:
  explicit SingleFrameDecoder(InputFile* file) : file_(file) {}
  virtual HRESULT decode(AutoPtr<MemoryFrame>* out) = 0;
  AutoPtr<InputFile> file_;
};

}  // namespace Orvane::DjVu::ImageFiles

namespace Orvane::DjVu::ImageFiles {
// Every format into Bgr24: alpha over white, 16 bits rounded to 8, CMYK without a profile.
HRESULT convertToBgr24(BitmapSource* source, AutoPtr<BitmapSource>* out);
// Through the profile `from` to sRGB, giving Bgr24, or Gray8 for a grey frame (through grey with
// sRGB's tone curve). Without a usable profile of the frame's colour space a grey frame is brought
// to Gray8 as it is, any other goes through convertToBgr24.
HRESULT transformToSrgb(BitmapSource* source, ColorContext* from, AutoPtr<BitmapSource>* out);
// Linear resampling to width x height (black and white scaled as grey and thresholded back).
HRESULT scaleSource(BitmapSource* source, uint32_t width, uint32_t height, AutoPtr<BitmapSource>* out);
}  // namespace Orvane::DjVu::ImageFiles
