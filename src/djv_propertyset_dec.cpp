// PropertySet decoder: reads length-prefixed key/value pairs up to the end marker.
#include "djv_propertyset_impl.h"

#include "orv_error.h"
#include "orv_memory.h"
#include "orv_stream.h"

namespace _Orv_Internal_NS_ {

namespace {

// Largest piece of a key or value read at a time: a claimed length costs only the bytes the
// stream really holds, never an allocation of the whole length up front.
constexpr uint32_t kPropertyReadStep = 64 * 1024;
// Longest text a String can hold (its length is a signed 32-bit count).
constexpr uint32_t kMaxPropertyLength = INT32_MAX;

[[noreturn]] void throwBroken() {
  ORV_THROW("Orvane::DjVu::PropertySet::decode", Orvane::errDataBroken, "PropertySet data broken!");
}

uint32_t readLength(Orvane::Stream* stream) {
  uint8_t b[4];
  stream->readBytes(b, sizeof b, true);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

Orvane::String readText(Orvane::Stream* stream, uint32_t length, Orvane::ByteArray& bytes) {
  if (length > kMaxPropertyLength) throwBroken();
  bytes.setSize(0);
  uint32_t done = 0;
  while (done < length) {
    const uint32_t step = length - done < kPropertyReadStep ? length - done : kPropertyReadStep;
    bytes.resize(done + step);
    stream->readBytes(bytes.getBuffer() + done, step, true);
    done += step;
  }
  return Orvane::String(Orvane::Utf8Str(reinterpret_cast<const char*>(bytes.getBuffer())), int32_t(length));
}

}  // namespace

void PropertySetImpl::decode(Orvane::Stream* stream) {
  map_.clear();
  Orvane::ByteArray bytes;
  for (;;) {
    const uint32_t keyLength = readLength(stream);
    if (keyLength == kPropertySetEndMarker) return;
    const Orvane::String key = readText(stream, keyLength, bytes);
    const uint32_t valueLength = readLength(stream);
    if (valueLength == kPropertySetEndMarker) throwBroken();
    map_[key] = readText(stream, valueLength, bytes);
  }
}

}  // namespace _Orv_Internal_NS_
