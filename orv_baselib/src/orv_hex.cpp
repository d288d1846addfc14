// Hexadecimal conversions.
#include "orv_hex.h"

#include "orv_error.h"
#include "orv_hex_digit.h"

namespace Orvane {

using _Orv_Internal_NS_::hexDigitValue;

// Needs two hex digits at pair[0] and pair[1], as "7f" gives 0x7F. pair[1] is read only when
// pair[0] is a digit. A null pointer or any non-digit throws errDataBroken.
uint8_t Hex::fromStrToInt(const char* pair) {
  const int high = pair ? hexDigitValue(pair[0]) : -1;
  const int low = high < 0 ? -1 : hexDigitValue(pair[1]);
  if (low < 0) ORV_THROW_CODE("Orvane::Hex::fromStrToInt", errDataBroken);
  return static_cast<uint8_t>(high << 4 | low);
}

// Non-digits are skipped anywhere, even between the two digits of a byte, so "a-b" gives 0xAB.
// Reading stops once size bytes are written, and an odd last digit is dropped. Returns the number
// of bytes written.
uint32_t Hex::decode(const String& text, uint8_t* out, uint32_t size) {
  const char* p = text.getBuffer();
  const char* end = p + text.getLength();
  uint32_t written = 0;
  int high = -1;
  for (; p < end && written < size; ++p) {
    const int v = hexDigitValue(*p);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out[written++] = static_cast<uint8_t>(high << 4 | v);
      high = -1;
    }
  }
  return written;
}

// Lowercase digits with separator between bytes. The length is 2 * count + (count - 1) * separator
// length: three bytes with ":" give 6 + 2 = 8, as "0a:ff:10".
String Hex::encode(const uint8_t* bytes, uint32_t count, const String& separator) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (count == 0) return String();
  // Computed in 64 bits, so a count near 2^32 cannot wrap before the INT32_MAX check.
  const uint64_t length = uint64_t(count) * 2 + uint64_t(count - 1) * uint32_t(separator.getLength());
  if (length > INT32_MAX) ORV_THROW("Orvane::Hex::encode", errInvalidParam, "The hex text would be too long!");
  String out;
  char* w = out.allocateBuffer(static_cast<uint32_t>(length));
  const char* sep = separator.getBuffer();
  const int32_t sepLength = separator.getLength();
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0)
      for (int32_t j = 0; j < sepLength; ++j) *w++ = sep[j];
    *w++ = kDigits[bytes[i] >> 4];
    *w++ = kDigits[bytes[i] & 0x0F];
  }
  *w = '\0';
  return out;
}

void Hex::decodeToArray(const String& text, ByteArray& out) {
  // Each byte needs two characters, so the text can hold at most half its length in bytes. "0a:ff"
  // has length 5, allows 2 bytes and writes 2; the array is then cut to the bytes written.
  const uint32_t maxBytes = static_cast<uint32_t>(text.getLength()) / 2;
  out.setSize(maxBytes);
  const uint32_t written = decode(text, out.getBuffer(), maxBytes);
  out.resize(written);
}

}  // namespace Orvane
