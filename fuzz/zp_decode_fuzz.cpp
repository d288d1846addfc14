// Fuzz target: ZP decoding of arbitrary bytes through adaptive contexts and context-free bits,
// until the decoder reports the end of its padding.
#include <cstdint>

#include "orv_error.h"
#include "orv_stream.h"
#include "zpcoder/zpcoder.h"

using namespace Orvane;

namespace {
// Bits decoded per input at most; the end of the padding stops far earlier for short inputs.
constexpr uint32_t kMaxBits = 1 << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    AutoPtr<MemoryStorage> in = MemoryStorage::create(data, size);
    DjVu::ZPDecoder zp(in.get());
    DjVu::BitContext ctx[256] = {};
    uint32_t last = 0;
    for (uint32_t i = 0; i < kMaxBits; ++i) {
      // The previous bits choose the next context, as a codec's model does.
      last = (last << 1 | uint32_t(i % 7 == 0 ? zp.decodeSimple() : zp.decode(ctx[last & 0xFF]))) & 0xFFFF;
    }
  } catch (const Exception&) {
  }
  return 0;
}
