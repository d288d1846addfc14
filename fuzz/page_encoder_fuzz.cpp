// Fuzz target of the page encoder: the first bytes choose a page (sides 1 to 300, every pixel layout,
// with or without a mask), a mode 0 to 5 and parameters within their ranges; the rest are the
// pixels, repeated to fill the page. encodePage, the dictionary flush and the serializer either
// succeed or throw Orvane::Exception; anything else aborts. With PAGE_ENCODER_DDJVU set (the seed
// run), every document written is decoded page by page with ddjvu, and a page it refuses aborts.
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

// ddjvu must render every page of the document: an encoder that writes what readers refuse is a fault.
void checkWithDdjvu(const Orvane::ByteArray& document, uint32_t pages) {
  char path[] = "/tmp/page_encoder_fuzz_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, document.getBuffer(), document.getSize()) != ssize_t(document.getSize())) {
    std::fprintf(stderr, "cannot write a temporary file for ddjvu\n");
    std::abort();
  }
  close(fd);
  for (uint32_t page = 1; page <= pages; ++page) {
    const std::string command = "ddjvu -format=pnm -page=" + std::to_string(page) + " " + path + " /dev/null 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0) {
      std::fprintf(stderr, "ddjvu refuses page %u of the document (status %d; is ddjvu installed?): %s\n", page,
                   status, path);
      std::abort();
    }
  }
  unlink(path);
}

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

  DjVuEncoder::Params own;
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
    if (readable && std::getenv("PAGE_ENCODER_DDJVU")) checkWithDdjvu(storage->getArray(), pages);
  } catch (const Orvane::Exception&) {
    // Refused parameters or sizes: a clear failure is a good outcome.
  }
  return 0;
}
