// GUID generation and text form.
#include "orv_guid.h"

#include <cstring>

#include "orv_error.h"
#include "orv_hex_digit.h"
#include "posix/orv_posix.h"

namespace Orvane {

namespace {
// RFC 4122 layout: the version in the high nibble of byte 6, the variant in the top bits of byte 8.
constexpr int kVersionByte = 6;
constexpr uint8_t kVersion4 = 0x40;
constexpr int kVariantByte = 8;
constexpr uint8_t kVariantRfc4122 = 0x80;
}  // namespace

// Without generateNew the bytes are not touched here.
Guid::Guid(bool generateNew) {
  if (generateNew) generate();
}

Guid::Guid(const String& text) { fromString(text); }

void Guid::clear() { memset(data_, 0, sizeof data_); }

// The random bytes go to a local buffer first, so a failure throws with data_ unchanged. The masks
// set the version nibble and the variant bits: byte 6 of 0xA7 becomes (0xA7 & 0x0F) | 0x40 = 0x47,
// and byte 8 of 0xF3 becomes (0xF3 & 0x3F) | 0x80 = 0xB3.
void Guid::generate() {
  uint8_t fresh[kSize];
  if (!_Orv_Internal_NS_::fillRandomBytes(fresh, sizeof fresh)) ORV_THROW_ERRNO("Cannot generate new GUID!");
  fresh[kVersionByte] = static_cast<uint8_t>((fresh[kVersionByte] & 0x0F) | kVersion4);
  fresh[kVariantByte] = static_cast<uint8_t>((fresh[kVariantByte] & 0x3F) | kVariantRfc4122);
  memcpy(data_, fresh, sizeof data_);
}

// Uppercase hex in stored byte order, grouped 8-4-4-4-12, with no braces.
String Guid::toString() const {
  const uint8_t* d = data_;
  return String::format("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", d[0], d[1], d[2],
                        d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
}

// Characters that are not hex digits are skipped only before a byte's first digit, so "{0A-..}"
// reads, but "0-A" throws. Text after the sixteenth byte is ignored. A throw leaves data_
// unchanged, because the bytes are parsed into a local array.
void Guid::fromString(const String& text) {
  const char* p = text.getBuffer();
  const char* end = p + text.getLength();
  if (text.isEmpty()) ORV_THROW("Orvane::Guid::fromString", errInvalidParam, "Empty GUID text!");
  uint8_t parsed[kSize];
  int count = 0;
  while (count < kSize) {
    if (p == end) ORV_THROW("Orvane::Guid::fromString", errInvalidParam, "The GUID text is too short!");
    const int high = _Orv_Internal_NS_::hexDigitValue(*p++);
    if (high < 0) continue;  // dashes, braces, blanks between bytes
    // A first digit at the very end of the text also throws, as an invalid text rather than one
    // too short.
    const int low = p < end ? _Orv_Internal_NS_::hexDigitValue(*p) : -1;
    if (low < 0) ORV_THROW("Orvane::Guid::fromString", errInvalidParam, "Invalid GUID text!");
    ++p;
    parsed[count++] = static_cast<uint8_t>(high << 4 | low);
  }
  memcpy(data_, parsed, sizeof data_);
}

bool Guid::operator<(const Guid& other) const { return memcmp(data_, other.data_, sizeof data_) < 0; }
bool Guid::operator==(const Guid& other) const { return memcmp(data_, other.data_, sizeof data_) == 0; }

}  // namespace Orvane
