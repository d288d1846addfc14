// Fuzz target: the PNG decoder over arbitrary bytes.
#include "imaging_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pixfold_fuzz::fuzzDecoder(Orvane::DjVu::ImageFiles::openPngDecoder, data, size);
  return 0;
}
