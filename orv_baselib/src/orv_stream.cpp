// The copy with progress shared by every stream, and big-endian values and length-prefixed bytes
// on streams.
#include "orv_stream.h"

#include <cstring>

#include "orv_hex.h"

namespace Orvane {

namespace {

// Largest copy buffer: a bigger block size gives the same bytes in more reads (no read of a copy
// asks for all its bytes), so a huge block size costs no huge buffer.
constexpr size_t kMaxCopyBuffer = size_t(64) << 20;

// The zero-filled, secure copy buffer of `blockSize` bytes (at most kMaxCopyBuffer).
void allocateCopyBuffer(ByteArray& buffer, size_t blockSize, const char* func) {
  if (blockSize == 0) ORV_THROW(func, errInvalidParam, "The block size is 0!");
  const uint32_t n = uint32_t(blockSize < kMaxCopyBuffer ? blockSize : kMaxCopyBuffer);
  buffer.setSecure(true);
  buffer.setSize(n, n);
  std::memset(buffer.getBuffer(), 0, n);
}

}  // namespace

size_t Stream::writeFrom(Stream* source, size_t blockSize, ProgressCallback callback, void* user) {
  ByteArray buffer;
  allocateCopyBuffer(buffer, blockSize, "Orvane::Stream::writeFrom");
  size_t total = 0;
  if (callback) callback(user, 0, 0);
  if (source->isEof()) return total;
  for (;;) {
    const size_t n = source->readBytes(buffer.getBuffer(), buffer.getSize(), false);
    // A read that brings nothing ends the copy even when the source does not report its end.
    if (n == 0) break;
    writeBytes(buffer.getBuffer(), n);
    total += n;
    if (callback) callback(user, total, 0);
    if (source->isEof()) break;
  }
  return total;
}

size_t Stream::writeFrom(Stream* source, size_t length, size_t blockSize, ProgressCallback callback,
                         void* user) {
  if (length == 0) return writeFrom(source, blockSize, nullptr, nullptr);
  ByteArray buffer;
  allocateCopyBuffer(buffer, blockSize, "Orvane::Stream::writeFrom");
  size_t total = 0;
  size_t remainder = length;
  if (callback) callback(user, 0, length);
  if (source->isEof()) return total;
  while (remainder > 0) {
    const size_t ask = remainder < buffer.getSize() ? remainder : buffer.getSize();
    const size_t n = source->readBytes(buffer.getBuffer(), ask, false);
    if (n == 0) break;
    writeBytes(buffer.getBuffer(), n);
    remainder -= n;
    total += n;
    if (callback) callback(user, total, length);
    if (source->isEof()) break;
  }
  return total;
}

void writeUInt32BE(Stream* stream, uint32_t value) {
  const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  stream->writeBytes(b, sizeof b);
}

uint32_t readUInt32BE(Stream* stream) {
  uint8_t b[4];
  stream->readBytes(b, sizeof b, true);
  return loadBE32(b);
}

void readByteArray(Stream* stream, uint32_t length, ByteArray& bytes) {
  constexpr uint32_t kReadStep = 64 * 1024;  // largest piece read (and allocated) at a time
  bytes.setSize(0);
  uint32_t done = 0;
  while (done < length) {
    const uint32_t step = length - done < kReadStep ? length - done : kReadStep;
    bytes.resize(done + step);
    stream->readBytes(bytes.getBuffer() + done, step, true);
    done += step;
  }
}

}  // namespace Orvane

namespace _Orv_Internal_NS_ {

uint64_t readUInt64BE(Orvane::Stream* stream) {
  uint8_t b[8];
  stream->readBytes(b, sizeof b, true);
  uint64_t v = 0;
  for (uint8_t byte : b) v = (v << 8) | byte;
  return v;
}

void writeUInt64BE(Orvane::Stream* stream, uint64_t value) {
  uint8_t b[8];
  for (int i = 7; i >= 0; --i) {
    b[i] = uint8_t(value);
    value >>= 8;
  }
  stream->writeBytes(b, sizeof b);
}

}  // namespace _Orv_Internal_NS_
