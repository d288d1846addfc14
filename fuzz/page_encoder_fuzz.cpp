// Fuzz target of the page encoder: the first bytes choose a page (sides 1 to 300, every pixel layout,
// with or without a mask), a mode 0 to 5, parameters within their ranges and whether the plain
// (non-SSE2) kernels run; the rest are the pixels, repeated to fill the page. encodePage, the
// dictionary flush and the serializer either succeed or throw Orvane::Exception; anything else
// aborts. A bitonal page given with its mask and coded losslessly in JB2 must come back from ddjvu
// bit for bit, on every page of the document. With PAGE_ENCODER_DDJVU set (the seed run), every
// document written is also decoded page by page with ddjvu, and a page it refuses aborts. Both
// checks abort, saying so, when ddjvu is not on PATH.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chunkmanager/djv_iff.h"
#include "chunkmanager/iff_modes.h"
#include "encoder/djv_encoder.h"
#include "orv_error.h"
#include "orv_stream.h"
#include "orv_win32util.h"

namespace {

using Orvane::AutoPtr;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::DjVuEncoder;

constexpr uint32_t kMaxSide = 300;   // pages stay small, so a run takes milliseconds
constexpr uint32_t kMaxUpsample = 3;  // of the page and of the segmenter

// The input as a sequence of choices; past its end every choice is 0.
class Choices {
 public:
  Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t below(uint32_t n) { return (byte() | byte() << 8) % n; }
  bool flag() { return (byte() & 1) != 0; }
  const uint8_t* rest(size_t* size) const {
    *size = size_ - at_;
    return data_ + at_;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// `bytes` bytes of the remaining input, repeated; a run of 0x80 when none is left.
std::vector<uint8_t> fill(const uint8_t* from, size_t available, size_t bytes) {
  std::vector<uint8_t> out(bytes, 0x80);
  for (size_t i = 0; available && i < bytes; ++i) out[i] = from[i % available];
  return out;
}

// The checks' oracle: without ddjvu they cannot run, and a target that skips them would pass unchecked.
void requireDdjvu() {
  static const bool found = std::system("command -v ddjvu > /dev/null 2>&1") == 0;
  if (!found) {
    std::fprintf(stderr, "page_encoder fuzz: ddjvu is not on PATH (Debian package djvulibre-bin); it checks the "
                         "pages the encoder writes\n");
    std::abort();
  }
}

// The document in a temporary file, removed when this goes.
class DocumentFile {
 public:
  explicit DocumentFile(const Orvane::ByteArray& document) {
    const int fd = mkstemp(path_);
    if (fd < 0 || write(fd, document.getBuffer(), document.getSize()) != ssize_t(document.getSize())) {
      std::fprintf(stderr, "cannot write a temporary file for ddjvu\n");
      std::abort();
    }
    close(fd);
  }
  ~DocumentFile() { unlink(path_); }
  DocumentFile(const DocumentFile&) = delete;
  DocumentFile& operator=(const DocumentFile&) = delete;
  const char* path() const { return path_; }

 private:
  char path_[32] = "/tmp/page_encoder_fuzz_XXXXXX";
};

// ddjvu must render every page of the document: an encoder that writes what readers refuse is a fault.
void checkWithDdjvu(const Orvane::ByteArray& document, uint32_t pages) {
  requireDdjvu();
  const DocumentFile file(document);
  for (uint32_t page = 1; page <= pages; ++page) {
    const std::string command =
        "ddjvu -format=pnm -page=" + std::to_string(page) + " " + file.path() + " /dev/null 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0) {
      std::fprintf(stderr, "ddjvu refuses page %u of the document (status %d)\n", page, status);
      std::abort();
    }
  }
}

// The mask the caller gave, one byte a pixel, 1 = ink (as PBM has it).
std::vector<uint8_t> inkOf(const std::vector<uint8_t>& mask, uint32_t maskStride, bool packed, uint32_t width,
                           uint32_t height) {
  std::vector<uint8_t> ink(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = mask.data() + size_t(y) * maskStride;
    for (uint32_t x = 0; x < width; ++x) {
      ink[size_t(y) * width + x] = packed ? !((row[x / 8] >> (7 - x % 8)) & 1) : row[x] == 0;
    }
  }
  return ink;
}

// ddjvu's mask of page `page` (from 1), one byte a pixel; aborts when it renders none.
std::vector<uint8_t> renderedInk(const char* path, uint32_t page, uint32_t width, uint32_t height) {
  const std::string command =
      "ddjvu -format=pbm -mode=mask -page=" + std::to_string(page) + " " + path + " 2> /dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string pbm;
  char buffer[4096];
  for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) pbm.append(buffer, n);
  const int status = pipe ? pclose(pipe) : -1;
  unsigned w = 0;
  unsigned h = 0;
  int header = 0;
  if (status != 0 || std::sscanf(pbm.c_str(), "P4 %u %u%n", &w, &h, &header) != 2 || w != width || h != height) {
    std::fprintf(stderr, "ddjvu renders no %ux%u mask of page %u (status %d)\n", width, height, page, status);
    std::abort();
  }
  const size_t rowBytes = (width + 7) / 8;
  const size_t start = size_t(header) + 1;  // the one white-space byte after the height
  if (pbm.size() < start + rowBytes * height) {
    std::fprintf(stderr, "ddjvu's mask of page %u is short\n", page);
    std::abort();
  }
  std::vector<uint8_t> ink(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      ink[size_t(y) * width + x] = (uint8_t(pbm[start + y * rowBytes + x / 8]) >> (7 - x % 8)) & 1;
    }
  }
  return ink;
}

// A lossless bitonal page must come back from ddjvu as the mask it was given, bit for bit.
void checkExactMask(const Orvane::ByteArray& document, uint32_t pages, const std::vector<uint8_t>& ink,
                    uint32_t width, uint32_t height) {
  requireDdjvu();
  const DocumentFile file(document);
  for (uint32_t page = 1; page <= pages; ++page) {
    if (renderedInk(file.path(), page, width, height) != ink) {
      std::fprintf(stderr, "page %u of a lossless bitonal document is not its mask bit for bit\n", page);
      std::abort();
    }
  }
}

// While it lives, the kernels run their plain builds (or, when not asked, whatever the processor runs).
class PlainKernels {
 public:
  explicit PlainKernels(bool plain) { _Orv_Internal_NS_::setForceNoSSE2(plain); }
  ~PlainKernels() { _Orv_Internal_NS_::setForceNoSSE2(false); }
  PlainKernels(const PlainKernels&) = delete;
  PlainKernels& operator=(const PlainKernels&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Choices c(data, size);
  const uint32_t width = 1 + c.below(kMaxSide);
  const uint32_t height = 1 + c.below(kMaxSide);
  // 0-3: colour pixels alone (RGB, BGR, grey, YCbCr); 4: a packed mask alone; 5: a byte mask alone;
  // 6: colour pixels with a packed mask.
  const uint32_t layout = c.below(7);
  const int32_t photometric = layout < 4 ? int32_t(layout) : layout == 6 ? int32_t(c.below(4)) : -1;

  DjVuEncoder::Params p;
  p.encodeMode = int32_t(c.below(6));
  p.fgSubsample = 1 + c.below(12);
  p.bgSubsample = 1 + c.below(12);
  p.fgParams.quality = 1 + c.below(100);
  p.bgParams.quality = 1 + c.below(100);
  p.upsample = 1 + c.below(kMaxUpsample);
  p.blackCompensation = c.flag();
  p.flags = c.byte() & (Orvane::DjVu::kEncodeFlagNoErosion | Orvane::DjVu::kEncodeFlagJBIG2JPX);
  p.jb2Params.qualityPolicy = int32_t(c.below(5));
  p.jb2Params.refineThreshold = c.below(101);
  p.jb2Params.sortShapes = c.flag();
  p.segmenterParams.blockSize = 4 + int32_t(c.below(29));
  p.segmenterParams.maxSizeOfNoiseObj = int32_t(c.below(65));
  p.segmenterParams.noiseHueThreshold = int32_t(c.below(257));
  p.segmenterParams.upsample = 1 + int32_t(c.below(kMaxUpsample));
  p.segmenterParams.detectEdge = c.flag();
  p.segmenterParams.thickenShapes = c.flag();
  p.segmenterParams.useFgIfEmpty = c.flag();
  const uint32_t dpi = 1 + c.below(1200);
  const bool useDictionary = c.flag();
  const bool jbig2 = c.flag();  // the encoder's own flags: JBIG2 masks, which DjVu readers do not decode
  const uint32_t pages = 1 + c.below(2);
  const PlainKernels kernels(c.flag());

  size_t available = 0;
  const uint8_t* rest = c.rest(&available);
  const uint32_t bpp = photometric == 2 ? 1 : 3;
  const uint32_t stride = width * bpp;
  const std::vector<uint8_t> pixels = photometric >= 0 ? fill(rest, available, size_t(stride) * height) : std::vector<uint8_t>();
  const bool packed = layout != 5;
  const uint32_t maskStride = packed ? (width + 7) / 8 : width;
  std::vector<uint8_t> mask;
  if (layout >= 4) {
    mask = fill(rest + available / 2, available - available / 2, size_t(maskStride) * height);
  }

  // The encoder's own record: its JB2 parameters are the page's, as the converter has them, since the
  // group's mask coder classifies shapes by the record given at creation.
  DjVuEncoder::Params own;
  own.jb2Params = p.jb2Params;
  if (jbig2) own.flags = Orvane::DjVu::kEncodeFlagJBIG2JPX;
  try {
    AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(useDictionary, 2, &own);
    AutoPtr<Orvane::DjVu::ChunkCollection> document =
        Orvane::DjVu::ChunkCollection::create(Orvane::String(Orvane::Utf8Str("DJVM")));
    for (uint32_t i = 0; i < pages; ++i) {
      AutoPtr<Chunk> page;
      // A page given as a mask passes the mask as its pixels too, as the converter does.
      const uint8_t* px = photometric >= 0 ? pixels.data() : mask.data();
      encoder->encodePage(page, px, photometric >= 0 ? stride : maskStride, photometric, width, height, dpi, &p,
                          mask.empty() ? nullptr : mask.data(), mask.empty() ? 0 : maskStride, packed);
      document->getChildren().add(page);
    }
    encoder->flushDictionary();
    AutoPtr<Orvane::MemoryStorage> storage = Orvane::MemoryStorage::create();
    Orvane::DjVu::IFF::serialize(storage.get(), document.get(), nullptr, nullptr, Orvane::DjVu::IFF::smAuto);
    const bool readable = !jbig2 && !(p.flags & Orvane::DjVu::kEncodeFlagJBIG2JPX);
    // A page given with its mask is never upsampled; the group's policy 0 codes every shape losslessly.
    const bool exact = readable && p.encodeMode == Orvane::DjVu::kEncodeModeBitonal && !mask.empty() &&
                       own.jb2Params.qualityPolicy == 0;
    if (exact) {
      checkExactMask(storage->getArray(), pages, inkOf(mask, maskStride, packed, width, height), width, height);
    }
    if (readable && std::getenv("PAGE_ENCODER_DDJVU")) checkWithDdjvu(storage->getArray(), pages);
  } catch (const Orvane::Exception&) {
    // Refused parameters or sizes: a clear failure is a good outcome.
  }
  return 0;
}
