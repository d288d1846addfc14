// String::writeTo and String::readFrom: a text as a 4-byte big-endian length and its bytes.
#include <cstring>

#include "orv_stream.h"

namespace Orvane {

void String::writeTo(Stream* stream) const {
  const uint32_t n = uint32_t(getLength());
  writeUInt32BE(stream, n);
  if (n) stream->writeBytes(getBuffer(), n);
}

void String::readFrom(Stream* stream) {
  const uint32_t length = readUInt32BE(stream);
  ByteArray bytes;
  readByteArray(stream, length, bytes);
  // The length is known, so embedded NUL bytes are kept. The array refuses 2 GiB, so the length
  // here fits the signed length of a String.
  *this = String(Utf8Str(reinterpret_cast<const char*>(bytes.getBuffer())), int32_t(length));
}

}  // namespace Orvane
