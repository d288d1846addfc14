// PropertySet decoder: reads length-prefixed key/value pairs up to the end marker.
#include "djv_propertyset_impl.h"

#include "orv_error.h"
#include "orv_memory.h"
#include "orv_stream.h"

namespace _Orv_Internal_NS_ {

namespace {

// Longest text a String can hold (its length is a signed 32-bit count).
constexpr uint32_t kMaxPropertyLength = INT32_MAX;

[[noreturn]] void throwBroken() {
  ORV_THROW("Orvane::DjVu::PropertySet::decode", Orvane::errDataBroken, "PropertySet data broken!");
}

Orvane::String readText(Orvane::Stream* stream, uint32_t length, Orvane::ByteArray& bytes) {
  if (length > kMaxPropertyLength) throwBroken();
  Orvane::readByteArray(stream, length, bytes);
  return Orvane::String(Orvane::Utf8Str(reinterpret_cast<const char*>(bytes.getBuffer())), int32_t(length));
}

}  // namespace

void PropertySetImpl::decode(Orvane::Stream* stream) {
  map_.clear();
  Orvane::ByteArray bytes;
  for (;;) {
    const uint32_t keyLength = Orvane::readUInt32BE(stream);
    if (keyLength == kPropertySetEndMarker) return;
    const Orvane::String key = readText(stream, keyLength, bytes);
    const uint32_t valueLength = Orvane::readUInt32BE(stream);
    if (valueLength == kPropertySetEndMarker) throwBroken();
    map_[key] = readText(stream, valueLength, bytes);
  }
}

}  // namespace _Orv_Internal_NS_
