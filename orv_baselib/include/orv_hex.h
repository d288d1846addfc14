// Hexadecimal conversions and big-endian loads and stores.
#pragma once

#include <cstdint>

#include "orv_memory.h"
#include "orv_string.h"

namespace Orvane {

class Hex {
 public:
  // The value 0-255 of the two hexadecimal digits at `pair` (either case); any other character
  // throws errDataBroken (20). The second character is not read when the first is not a digit.
  static uint8_t fromStrToInt(const char* pair);
  // Decodes the digits of `text`, two at a time (high nibble first), into at most `size` bytes;
  // other characters are ignored wherever they stand and a last single digit is dropped.
  // Returns the bytes written.
  static uint32_t decode(const String& text, uint8_t* out, uint32_t size);
  // Two lower-case digits per byte with `separator` between bytes; count 0 gives "".
  static String encode(const uint8_t* bytes, uint32_t count, const String& separator);
  // decode into `out`, sized to the bytes written.
  static void decodeToArray(const String& text, ByteArray& out);
};

inline uint64_t loadBE64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}
inline uint32_t loadBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t loadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint8_t loadBE8(const uint8_t* p) { return p[0]; }

inline void storeBE64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}
inline void storeBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void storeBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace Orvane
