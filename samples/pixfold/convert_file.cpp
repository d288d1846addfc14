// The converter's input walk and frame loop over the imaging layer.
#include "convert_file.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "chunkmanager/page_info.h"
#include "djv_imageutils.h"
#include "interrupt.h"
#include "orv_diskstorage.h"

namespace Orvane::DjVu::Converter {

namespace {

using namespace ImageFiles;

// The resolution every page is brought to by -autoresize, and the one assumed when a file holds
// none it can use.
constexpr double kTargetDpi = 300;
// -autoresize leaves frames within this distance of kTargetDpi as they are.
constexpr double kAutoresizeTolerance = 1;

struct WalkState {
  // The directories being walked, outermost first, by file identity (so that links to them are
  // recognised).
  SimpleArray<File::FileId> path;
  // A file never taken as an input, or null.
  const File::FileId* skip = nullptr;
  // The files met so far, converted or not.
  uint32_t files = 0;

  bool isOnPath(const File::FileId& id) const {
    for (const File::FileId& d : path) {
      if (d == id) return true;
    }
    return false;
  }
};

// Frees a directory enumerator at the end of its scope.
class EnumeratorHolder {
 public:
  explicit EnumeratorHolder(DirectoryEnumerator* e) : e_(e) {}
  ~EnumeratorHolder() { e_->destroy(); }
  EnumeratorHolder(const EnumeratorHolder&) = delete;
  EnumeratorHolder& operator=(const EnumeratorHolder&) = delete;
  DirectoryEnumerator* operator->() const { return e_; }

 private:
  DirectoryEnumerator* e_;
};

// A resolution counts as usable when it is finite, positive and fits INFO.
bool isUsableDpi(double dpi) { return std::isfinite(dpi) && dpi > 0 && dpi <= double(kMaxInfoWord); }

// Width or height after scaling by kTargetDpi / dpi, truncated; refuses a side that INFO cannot
// hold (or that scales to nothing) before anything is allocated.
uint32_t resizedSide(uint32_t side, double dpi, const char* what) {
  const double scaled = std::trunc(double(side) * kTargetDpi / dpi);
  if (!(scaled >= 1 && scaled <= double(kMaxInfoWord))) {
    ORV_THROW("Orvane::DjVu::Converter::convertFile", errInvalidParam,
              String::format("The page %s of %u pixels at %g dpi becomes %.0f pixels at 300 dpi; a page side must be "
                             "1 to %u pixels.",
                             what, side, dpi, scaled, kMaxInfoWord));
  }
  return uint32_t(scaled);
}

// Replaces `source` by its conversion into 24-bit BGR: through a colour transform to sRGB when the
// frame carries exactly one colour context (a grey frame comes out as 8-bit grey), else through the
// format converter.
void convertToBgr(ImagingFactory* factory, Frame* frame, AutoPtr<BitmapSource>& source) {
  AutoPtr<BitmapSource> converted;
  AutoPtr<ColorContext> context;
  if (frame->getColorContextCount() == 1 && !failed(frame->getColorContext(0, &context)) && context) {
    AutoPtr<ColorContext> srgb;
    throwOnFail(factory->createColorContextFromExifColorSpace(1, &srgb),
                String(Utf8Str("IWICColorContext::InitializeFromExifColorSpace(1) failed.")));
    throwOnFail(factory->createColorTransform(source.get(), context.get(), srgb.get(), &converted),
                String(Utf8Str("IWICColorTransform::Initialize failed.")));
  } else {
    throwOnFail(factory->createFormatConverter(source.get(), &converted),
                String(Utf8Str("IWICFormatConverter::Initialize failed.")));
  }
  source = converted;
}

// Decodes, lays out and encodes frame `index` of `decoder`, appending its page.
void convertFrame(ChunkArray& pageList, DjVuEncoder* encoder, ImagingFactory* factory, Decoder* decoder,
                  const String& name, uint32_t index, uint32_t count, const Profile::Settings& settings,
                  bool autoresize) {
  // The frame is decoded here: the line comes first, so that a frame that fails is named.
  printf("Processing: %s (%u/%u)\n", name.getCodePageString(), index + 1, count);
  AutoPtr<Frame> frame;
  throwOnFail(decoder->getFrame(index, &frame), String::format("IWICBitmapDecoder::GetFrame(%u) failed.", index));
  AutoPtr<BitmapSource> source(frame.get());

  uint32_t width = 0, height = 0;
  throwOnFail(source->getSize(&width, &height), String(Utf8Str("IWICBitmapSource::GetSize failed.")));
  double dpiX = kTargetDpi, dpiY = kTargetDpi;
  if (failed(source->getResolution(&dpiX, &dpiY)) || !isUsableDpi(dpiX) || !isUsableDpi(dpiY)) {
    dpiX = kTargetDpi;
    dpiY = kTargetDpi;
  }

  if (autoresize && (dpiX < kTargetDpi - kAutoresizeTolerance || dpiX > kTargetDpi + kAutoresizeTolerance)) {
    width = resizedSide(width, dpiX, "width");
    height = resizedSide(height, dpiY, "height");
    dpiX = kTargetDpi;
    dpiY = kTargetDpi;
    AutoPtr<BitmapSource> scaled;
    throwOnFail(factory->createBitmapScaler(source.get(), width, height, &scaled),
                String(Utf8Str("IWICBitmapScaler::Initialize failed.")));
    source = scaled;
  }

  DjVuEncoder::Params params = settings.params;

  PixelFormat format = PixelFormat::Bgr24;
  throwOnFail(source->getPixelFormat(&format), String(Utf8Str("IWICBitmapSource::GetPixelFormat failed.")));
  // An embedded colour profile brings every layout but black and white to sRGB first.
  if (format != PixelFormat::BlackWhite && frame->getColorContextCount() == 1) {
    convertToBgr(factory, frame.get(), source);
    throwOnFail(source->getPixelFormat(&format), String(Utf8Str("IWICBitmapSource::GetPixelFormat failed.")));
  }
  uint64_t stride = 3 * uint64_t(width);
  int32_t photometric = ImageUtils::kPhotometricBGR;
  bool blackWhite = false;
  switch (format) {
    case PixelFormat::BlackWhite:
      stride = (uint64_t(width) + 7) / 8;
      params.encodeMode = kEncodeModeBitonal;
      photometric = -1;
      blackWhite = true;
      break;
    case PixelFormat::Gray8:
      stride = width;
      photometric = ImageUtils::kPhotometricGray;
      break;
    case PixelFormat::Bgr24:
      break;
    case PixelFormat::Rgb24:
      photometric = ImageUtils::kPhotometricRGB;
      break;
    default:
      convertToBgr(factory, frame.get(), source);
      break;
  }

  // Upsampling enlarges pages given without a mask; the result must still fit INFO.
  const uint64_t upsample = blackWhite ? 1 : std::max<uint32_t>(params.upsample, 1);
  if (uint64_t(width) * upsample > kMaxInfoWord || uint64_t(height) * upsample > kMaxInfoWord ||
      double(uint64_t(dpiX)) * double(upsample) > double(kMaxInfoWord)) {
    ORV_THROW("Orvane::DjVu::Converter::convertFile", errInvalidParam,
              String::format("The page of %ux%u pixels at %u dpi upsampled %u times exceeds %u.", width, height,
                             uint32_t(dpiX), uint32_t(upsample), kMaxInfoWord));
  }

  const uint64_t bytes = stride * height;
  if (bytes >= kMaxFrameBytes) {
    ORV_THROW("Orvane::DjVu::Converter::convertFile", errInvalidParam,
              String::format("The page of %ux%u pixels needs %llu bytes; the limit is %llu.", width, height,
                             (unsigned long long)bytes, (unsigned long long)kMaxFrameBytes));
  }
  ByteArray pixels(0, 0, MemoryAllocator::getLargeBlocks());
  pixels.setSize(uint32_t(bytes), uint32_t(bytes));
  throwOnFail(source->copyAllPixels(uint32_t(stride), bytes, pixels.getBuffer()),
              String(Utf8Str("IWICBitmapSource::CopyPixels failed.")));
  source = AutoPtr<BitmapSource>();
  frame = AutoPtr<Frame>();

  throwIfInterrupted();
  AutoPtr<Chunk> page;
  try {
    encoder->encodePage(page, pixels.getBuffer(), uint32_t(stride), photometric, width, height, uint32_t(dpiX),
                        &params, blackWhite ? pixels.getBuffer() : nullptr, blackWhite ? uint32_t(stride) : 0, true);
  } catch (const Exception& e) {
    // The encoder knows pages, not files: a page it refuses is named by its file here.
    ORV_THROW("Orvane::DjVu::Converter::convertFile", e.getErrorCode(),
              String::format("%s: %s", name.c_str(), getExceptionText(e).c_str()));
  }
  pageList.add(page);
  printf("  - OK.\n");
}

void convertImageFile(ChunkArray& pageList, DjVuEncoder* encoder, const String& name,
                      const Profile::Settings& settings, bool autoresize) {
  AutoPtr<ImagingFactory> factory = ImagingFactory::create();
  AutoPtr<Decoder> decoder;
  throwOnFail(factory->createDecoderFromFilename(name, &decoder), String::format("Open failed: %s", name.c_str()));
  uint32_t count = 0;
  throwOnFail(decoder->getFrameCount(&count), String(Utf8Str("IWICBitmapDecoder::GetFrameCount failed.")));
  // A file without frames adds nothing; it is reported like a file that cannot be read.
  if (count == 0) throwOnFail(kErrFrameMissing, String::format("No frame in: %s", name.c_str()));
  for (uint32_t i = 0; i < count; ++i) {
    throwIfInterrupted();
    convertFrame(pageList, encoder, factory.get(), decoder.get(), name, i, count, settings, autoresize);
  }
}

void convertEntry(ChunkArray& pageList, DjVuEncoder* encoder, const String& name, const Profile::Settings& settings,
                  bool autoresize, WalkState& walk) {
  throwIfInterrupted();
  if (File::isDirectory(name)) {
    // A directory that cannot be read ends the run (the enumerator itself would only list nothing).
    File::FileId id;
    if (!File::getFileId(name, &id)) ORV_THROW_ERRNO(String::format("on examining the directory %s", name.c_str()));
    if (!File::canReadDirectory(name)) ORV_THROW_ERRNO(String::format("on reading the directory %s", name.c_str()));
    // Reached again through a link: walking it once more would never end.
    if (walk.isOnPath(id)) return;
    printf("Directory: %s\n", name.getCodePageString());
    walk.path.add(id);
    const EnumeratorHolder entries(DirectoryEnumerator::create(name));
    for (String entry = entries->next(); !entry.isEmpty(); entry = entries->next()) {
      convertEntry(pageList, encoder, entry, settings, autoresize, walk);
    }
    walk.path.remove(walk.path.getSize() - 1);
    return;
  }
  if (walk.skip) {
    File::FileId id;
    if (File::getFileId(name, &id) && id == *walk.skip) return;
  }
  ++walk.files;
  try {
    convertImageFile(pageList, encoder, name, settings, autoresize);
  } catch (const std::exception& e) {
    // A stop request ends the run, whatever the file was doing when it came.
    throwIfInterrupted();
    printf("%s\n", e.what());
  }
}

// findInput's walk: the walk of convertEntry without converting anything.
bool findInputEntry(const String& name, const File::FileId& file, WalkState& walk, String* found) {
  File::FileId id;
  if (!File::getFileId(name, &id)) return false;
  if (!File::isDirectory(name)) {
    if (!(id == file)) return false;
    *found = name;
    return true;
  }
  if (walk.isOnPath(id)) return false;
  walk.path.add(id);
  const EnumeratorHolder entries(DirectoryEnumerator::create(name));
  for (String entry = entries->next(); !entry.isEmpty(); entry = entries->next()) {
    if (findInputEntry(entry, file, walk, found)) return true;
  }
  walk.path.remove(walk.path.getSize() - 1);
  return false;
}

}  // namespace

bool findInput(const String& name, const File::FileId& file, String* found) {
  WalkState walk;
  return findInputEntry(name, file, walk, found);
}

void throwOnFail(HRESULT hr, const String& text) {
  if (!failed(hr)) return;
  // The imaging layer's reason (it names the file) follows the call's own text.
  const String reason = getLastErrorText();
  ORV_THROW("Orvane::DjVu::Converter::throwOnFail", errOperationFailed,
            reason.isEmpty() ? String::format("%08X: %s", uint32_t(hr), text.c_str())
                             : String::format("%08X: %s: %s", uint32_t(hr), text.c_str(), reason.c_str()));
}

uint32_t convertFile(ChunkArray& pageList, DjVuEncoder* encoder, const String& name,
                     const Profile::Settings& settings, bool autoresize, const File::FileId* skip) {
  WalkState walk;
  walk.skip = skip;
  convertEntry(pageList, encoder, name, settings, autoresize, walk);
  return walk.files;
}

}  // namespace Orvane::DjVu::Converter
