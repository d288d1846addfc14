// Helper of the digest and cipher tests: hexadecimal text of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv_test {

// Two lower-case digits per byte.
inline std::string toHex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

}  // namespace orv_test
