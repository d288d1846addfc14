// The imaging factory: opens files by their content and makes the derived sources.
#include "imaging/imaging_internal.h"

namespace Orvane::DjVu::ImageFiles {

namespace {

// Bytes the container signatures need.
constexpr uint32_t kSniffBytes = 16;

// A colour context that stands for sRGB itself: its profile is always empty and isSrgb is true, so
// transformToSrgb builds no transform from it and createColorTransform accepts it as the target.
class SrgbContext : public ColorContext {
 public:
  const ByteArray& getProfile() const override { return empty_; }
  bool isSrgb() const override { return true; }

 private:
  ByteArray empty_;
};

class ImagingFactoryImpl : public ImagingFactory {
 public:
  // Opens the path, reads at most kSniffBytes from its start and lets sniffFormat choose the
  // decoder by the signature found there; the decoder is then handed the open file.
  HRESULT createDecoderFromFilename(const String& path, AutoPtr<Decoder>* out) override {
    try {
      AutoPtr<InputFile> file;
      HRESULT hr = InputFile::open(path, &file);
      if (failed(hr)) return hr;
      uint8_t head[kSniffBytes] = {};
      const uint64_t n = std::min<uint64_t>(kSniffBytes, file->size());
      // A zero-byte file and a failed read are both reported as an empty file; a file shorter than
      // 16 bytes is sniffed on the bytes it has.
      if (n == 0 || !file->readAt(0, head, n)) {
        return fail(kErrUnknownFormat, String::format("%s: the file is empty", path.c_str()));
      }
      DecoderOpener open = sniffFormat(head, n);
      if (!open) return fail(kErrUnknownFormat, String::format("%s: not an image file of a known format", path.c_str()));
      return open(file.get(), out);
    } catch (const std::exception&) {
      // Exceptions thrown while opening or sniffing come back as a failure code, with the path
      // written before the reason.
      return failFromCurrentException(path);
    }
  }

  HRESULT createBitmapScaler(BitmapSource* source, uint32_t width, uint32_t height, AutoPtr<BitmapSource>* out) override {
    return scaleSource(source, width, height, out);
  }

  HRESULT createColorContextFromExifColorSpace(uint32_t space, AutoPtr<ColorContext>* out) override {
    // Only EXIF colour space 1 gives a context, an sRGB one; any other value fails with
    // kErrInvalidArg.
    if (space != 1) return fail(kErrInvalidArg, String::format("EXIF colour space %u is not offered", space));
    *out = AutoPtr<ColorContext>(new SrgbContext);
    return kOk;
  }

  HRESULT createColorTransform(BitmapSource* source, ColorContext* from, ColorContext* to, AutoPtr<BitmapSource>* out) override {
    if (!to || !to->isSrgb()) return fail(kErrInvalidArg, "colour transforms go to sRGB only");
    return transformToSrgb(source, from, out);
  }

  HRESULT createFormatConverter(BitmapSource* source, AutoPtr<BitmapSource>* out) override {
    return convertToBgr24(source, out);
  }
};

}  // namespace

AutoPtr<ImagingFactory> ImagingFactory::create() { return AutoPtr<ImagingFactory>(new ImagingFactoryImpl); }

}  // namespace Orvane::DjVu::ImageFiles
