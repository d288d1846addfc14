// Reading a decompressing stream in fuzz targets with a cap on the bytes kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orv_memory.h"
#include "orv_stream.h"

namespace orv_fuzz {

// Decoded bytes kept per input: a few small BZZ blocks or a small zlib stream expand a
// thousandfold, and the decoders are lazy, so capping the read caps the work.
constexpr size_t kMaxDecoded = 1 << 20;

// Appends what `in` gives to `out` until a read gives nothing or kMaxDecoded bytes are kept;
// returns whether the stream reached its end. The stream's errors propagate.
inline bool readCapped(Orvane::Stream* in, Orvane::ByteArray& out) {
  uint8_t buf[4096];
  while (out.getSize() < kMaxDecoded) {
    const size_t n = in->readBytes(buf, sizeof buf, false);
    if (n == 0) break;
    out.add(buf, uint32_t(n));
  }
  return in->isEof();
}

}  // namespace orv_fuzz
