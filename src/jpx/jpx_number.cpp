// Decimal numbers of the JPEG-2000 option text, read without the C library's locale.
#include <cmath>
#include <cstdint>

#include "jpx/jpx_encoder.h"

namespace _Orv_Internal_NS_ {

namespace {

// Digits go into the mantissa while it is below 2^56, so that one more digit cannot overflow 64 bits.
constexpr uint64_t kMantissaLimit = uint64_t(1) << 56;
// An exponent beyond this gives 0 or infinity anyway; the bound keeps the arithmetic in range.
constexpr int64_t kExponentLimit = 100000;
// Digit count plus decimal exponent below this reads as 0 (below the smallest float).
constexpr int64_t kSmallestMagnitude = -39;

inline bool isDigit(char c) { return unsigned(uint8_t(c)) - unsigned('0') <= 9; }
inline uint32_t digitValue(char c) { return unsigned(uint8_t(c)) - unsigned('0'); }
inline bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

double parseJasperNumber(const char* text) {
  const char* p = text;
  while (isBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';

  uint64_t mantissa = 0;
  int64_t exponent = 0;
  int64_t digits = 0;
  for (; isDigit(*p); ++p) {
    if (mantissa < kMantissaLimit) {
      mantissa = mantissa * 10 + digitValue(*p);
      ++digits;
    } else if (exponent < kExponentLimit) {
      ++exponent;
    }
  }
  if (*p == '.') {
    for (++p; isDigit(*p); ++p) {
      if (mantissa < kMantissaLimit) {
        mantissa = mantissa * 10 + digitValue(*p);
        ++digits;
        if (exponent > -kExponentLimit) --exponent;
      }
    }
  }
  if ((*p == 'e' || *p == 'E') && digits) {
    const char* q = p + 1;
    bool negativeExponent = false;
    if (*q == '+' || *q == '-') negativeExponent = *q++ == '-';
    int64_t value = 0;
    for (; isDigit(*q); ++q) {
      if (value < kExponentLimit) value = value * 10 + digitValue(*q);
    }
    exponent += negativeExponent ? -value : value;
  }

  if (mantissa == 0 || exponent + digits < kSmallestMagnitude) return negative ? -0.0 : 0.0;
  if (exponent > kExponentLimit) exponent = kExponentLimit;
  if (exponent < -kExponentLimit) exponent = -kExponentLimit;
  const double power = std::pow(5.0, double(exponent < 0 ? -exponent : exponent));
  double result = exponent < 0 ? double(mantissa) / power : double(mantissa) * power;
  result = std::ldexp(result, int(exponent));
  return negative ? -result : result;
}

}  // namespace _Orv_Internal_NS_
