// PropertySet encoder: entries in key order as length-prefixed texts, then the end marker.
#include "djv_propertyset_impl.h"

#include "orv_error.h"
#include "orv_stream.h"

namespace _Orv_Internal_NS_ {

namespace {

void writeText(Orvane::Stream* stream, const Orvane::String& text) {
  Orvane::writeUInt32BE(stream, uint32_t(text.getLength()));
  if (!text.isEmpty()) stream->writeBytes(text.getBuffer(), size_t(text.getLength()));
}

void checkLength(const Orvane::String& text, const char* what) {
  if (uint32_t(text.getLength()) == kPropertySetEndMarker) {
    ORV_THROW("Orvane::DjVu::PropertySet::encode", Orvane::errInvalidParam,
              Orvane::String::format("PropertySet %s of 65535 bytes cannot be encoded!", what));
  }
}

}  // namespace

void PropertySetImpl::encode(Orvane::Stream* stream) const {
  // Every length is checked before the first byte, so a refused set leaves the stream untouched.
  // A String holds fewer than 2^31 bytes, so every other length fits the 4-byte field.
  for (const auto& [key, value] : map_) {
    checkLength(key, "key");
    checkLength(value, "value");
  }
  for (const auto& [key, value] : map_) {
    writeText(stream, key);
    writeText(stream, value);
  }
  Orvane::writeUInt32BE(stream, kPropertySetEndMarker);
}

}  // namespace _Orv_Internal_NS_
