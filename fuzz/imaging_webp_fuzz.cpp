// Fuzz target: the WEBP decoder over arbitrary bytes.
#include "imaging_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pixfold_fuzz::fuzzDecoder(Orvane::DjVu::ImageFiles::openWebpDecoder, data, size);
  return 0;
}
