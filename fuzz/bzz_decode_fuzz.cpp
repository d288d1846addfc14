// Fuzz target: BZZ decoding of arbitrary bytes. Errors must be Orvane::Exception; whatever decodes
// is compressed again and must decode to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "blocksortcoder/bzz.h"
#include "capped_read.h"
#include "orv_error.h"

using namespace Orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteArray decoded;
  try {
    AutoPtr<MemoryStorage> in = MemoryStorage::create(data, size);
    AutoPtr<DjVu::InflateStream> inflate = DjVu::InflateStream::create(in.get());
    orv_fuzz::readCapped(inflate.get(), decoded);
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
