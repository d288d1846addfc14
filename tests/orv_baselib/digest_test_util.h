// Helpers of the digest and cipher tests: hexadecimal text of bytes and deterministic noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Deterministic bytes that are not a short repeating pattern.
inline std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    v[i] = uint8_t(x >> 24);
  }
  return v;
}

}  // namespace orv_test
