// Fuzz target: BZZ decoding of arbitrary bytes. Errors must be Orvane::Exception; whatever decodes
// is compressed again and must decode to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "blocksortcoder/bzz.h"
#include "orv_error.h"

using namespace Orvane;

namespace {
// Decoded bytes kept per input: a few small blocks compress to many megabytes, and the decoder
// is lazy, so capping the read caps the work.
constexpr size_t kMaxDecoded = 1 << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteArray decoded;
  try {
    AutoPtr<MemoryStorage> in = MemoryStorage::create(data, size);
    AutoPtr<DjVu::InflateStream> inflate = DjVu::InflateStream::create(in.get());
    uint8_t buf[4096];
    size_t n;
    while (decoded.getSize() < kMaxDecoded && (n = inflate->readBytes(buf, sizeof(buf), false)) > 0) {
      decoded.add(buf, uint32_t(n));
    }
  } catch (const Exception&) {
    return 0;
  }
  AutoPtr<MemoryStorage> code = MemoryStorage::create();
  {
    AutoPtr<DjVu::DeflateStream> deflate = DjVu::DeflateStream::create(code.get());
    deflate->writeBytes(decoded.getBuffer(), decoded.getSize());
    deflate->flushBuffer();
  }
  code->setPos(0);
  AutoPtr<DjVu::InflateStream> again = DjVu::InflateStream::create(code.get());
  ByteArray back(decoded.getSize() + 1, decoded.getSize() + 1);
  const size_t got = again->readBytes(back.getBuffer(), back.getSize(), false);
  if (got != decoded.getSize()) std::abort();
  if (got && std::memcmp(back.getBuffer(), decoded.getBuffer(), got) != 0) std::abort();
  return 0;
}
