// Reads arbitrary bytes as a JPEG-2000 option text (as profiles give it). Text that is taken must
// write back as a text that reads to itself, and must code a small layer: OpenJPEG refusing
// options that the reader took, or the reader refusing its own text, aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "jpx/jpx_encoder.h"
#include "orv_error.h"
#include "orv_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Orvane;
  using Params = DjVu::JPXEncoder::Params;
  // Profile values are short; longer texts only repeat words.
  constexpr size_t kMaxText = 4096;
  if (size > kMaxText) return 0;
  Params params;
  try {
    params.init(String(Utf8Str(reinterpret_cast<const char*>(data)), int32_t(size)));
  } catch (const Exception&) {
    return 0;
  }
  const String text = Params::toJasperOptions(params);
  const Params again(text);
  if (Params::toJasperOptions(again) != text) std::abort();

  // A smooth 9 x 5 RGB layer with a junk byte after each row. Smooth, because OpenJPEG sizes its
  // tile buffer at 1.4 times the raw bytes plus 500: "termall" on a tiny layer of noise overflows
  // it, which encode reports as errOperationFailed ("Cannot encode tile").
  constexpr int32_t kWidth = 9, kHeight = 5, kStride = kWidth * 3 + 1;
  uint8_t pixels[kStride * kHeight];
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kStride; ++x) pixels[y * kStride + x] = uint8_t(40 + 9 * y + 3 * (x / 3) + 50 * (x % 3));
  }
  for (int32_t photometric : {0, 2, 3}) {
    AutoPtr<MemoryStorage> storage = MemoryStorage::create();
    try {
      DjVu::JPXEncoder::encode(storage.get(), pixels, kStride, photometric, kWidth, kHeight, params);
    } catch (const Exception& e) {
      // Only the layer's own limits (such as the tile count) may refuse what the text allowed.
      if (e.getErrorCode() != errInvalidParam) {
        std::fprintf(stderr, "photometric %d: %s", photometric, e.what());
        std::abort();
      }
    }
  }
  return 0;
}
