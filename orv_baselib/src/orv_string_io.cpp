// String::writeTo and String::readFrom: a text as a 4-byte big-endian length and its bytes.
#include <cstring>

#include "orv_stream.h"

namespace Orvane {

namespace {
// Largest read of a string's bytes at a time: a hostile length costs only the bytes the stream
// really holds, never an allocation of the length up front.
constexpr uint32_t kStringReadStep = 64 * 1024;
}  // namespace

void String::writeTo(Stream* stream) const {
  const uint32_t n = uint32_t(getLength());
  writeUInt32BE(stream, n);
  if (n) stream->writeBytes(getBuffer(), n);
}

void String::readFrom(Stream* stream) {
  uint8_t b[4];
  stream->readBytes(b, sizeof b, true);
  const uint32_t length = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  ByteArray bytes;
  uint32_t done = 0;
  while (done < length) {
    const uint32_t step = length - done < kStringReadStep ? length - done : kStringReadStep;
    bytes.resize(done + step);
    stream->readBytes(bytes.getBuffer() + done, step, true);
    done += step;
  }
  // The length is known, so embedded NUL bytes are kept. The array refuses 2 GiB, so the length
  // here fits the signed length of a String.
  *this = String(Utf8Str(reinterpret_cast<const char*>(bytes.getBuffer())), int32_t(length));
}

}  // namespace Orvane
