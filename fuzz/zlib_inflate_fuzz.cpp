// Fuzz target: the zlib inflate stream over arbitrary bytes. Errors must be Orvane::Exception with
// errOperationFailed; a stream that decodes must match zlib's own uncompress, and must come back
// unchanged through the deflate stream.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "capped_read.h"
#include "orv_error.h"
#include "orv_stream.h"
#include "orv_zstream.h"

using namespace Orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteArray decoded;
  bool ended = false;
  try {
    AutoPtr<MemoryStorage> in = MemoryStorage::create(data, size);
    AutoPtr<InflateStream> inflate = InflateStream::create(in.get());
    ended = orv_fuzz::readCapped(inflate.get(), decoded);
  } catch (const Exception& e) {
    if (e.getErrorCode() != errOperationFailed) std::abort();
    return 0;
  }
  if (!ended) return 0;

  // zlib's one-call decoder must agree to the byte.
  ByteArray reference(decoded.getSize() + 1, decoded.getSize() + 1);
  uLongf referenceSize = reference.getSize();
  if (uncompress(reference.getBuffer(), &referenceSize, data, uLong(size)) != Z_OK) std::abort();
  if (referenceSize != decoded.getSize()) std::abort();
  if (referenceSize && std::memcmp(reference.getBuffer(), decoded.getBuffer(), referenceSize) != 0) std::abort();

  AutoPtr<MemoryStorage> code = MemoryStorage::create();
  {
    AutoPtr<DeflateStream> deflate = DeflateStream::create(code.get());
    deflate->writeBytes(decoded.getBuffer(), decoded.getSize());
    deflate->finish();
  }
  code->setPos(0);
  AutoPtr<InflateStream> again = InflateStream::create(code.get());
  ByteArray back(decoded.getSize() + 1, decoded.getSize() + 1);
  const size_t got = again->readBytes(back.getBuffer(), back.getSize(), false);
  if (got != decoded.getSize() || !again->isEof()) std::abort();
  if (got && std::memcmp(back.getBuffer(), decoded.getBuffer(), got) != 0) std::abort();
  return 0;
}
