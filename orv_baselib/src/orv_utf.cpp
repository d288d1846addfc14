// UTF-8 coding rules, the UTF-16/UTF-32 conversions and the decimal parsers.
#include "orv_utf.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "orv_error.h"
#include "orv_string.h"

namespace _Orv_Internal_NS_ {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kMaxUtf8CodePoint = 0x7FFFFFFF;  // the six-byte form carries 31 bits
constexpr uint32_t kMaxUtf16CodePoint = 0x10FFFF;   // the last one a surrogate pair can carry
// A block's element count, NUL included, must fit its unsigned 32-bit count.
constexpr uint64_t kMaxBlockElements = 0xFFFFFFFFu;

bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

template <class C>
void freeBlock(OutputBlock<C>& block) {
  if (block.data) {
    explicit_bzero(block.data, size_t(block.count) * sizeof(C));
    std::free(block.data);
  }
  block.data = nullptr;
  block.count = 0;
}
template void freeBlock(OutputBlock<char>&);
template void freeBlock(OutputBlock<char16_t>&);
template void freeBlock(OutputBlock<uint32_t>&);

template <class C>
C* allocBlock(OutputBlock<C>& block, uint64_t count, const char* function) {
  freeBlock(block);
  if (count == 0 || count > kMaxBlockElements) ORV_THROW(function, Orvane::errOutOfMemory, "conversion result too long");
  block.data = static_cast<C*>(std::malloc(size_t(count) * sizeof(C)));
  if (!block.data) ORV_THROW_CODE(function, Orvane::errOutOfMemory);
  block.count = uint32_t(count);
  return block.data;
}
template char* allocBlock(OutputBlock<char>&, uint64_t, const char*);
template char16_t* allocBlock(OutputBlock<char16_t>&, uint64_t, const char*);
template uint32_t* allocBlock(OutputBlock<uint32_t>&, uint64_t, const char*);

int utf8SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  if ((lead & 0xFC) == 0xF8) return 5;
  if (lead == 0xFC || lead == 0xFD) return 6;
  return 1;
}

uint32_t decodeUtf8(const uint8_t* p, int* length) {
  // The offsets of the ConvertUTF scheme: what the lead marks and continuation marks add up to.
  static constexpr uint32_t kOffsets[7] = {0, 0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080u, 0x82082080u};
  const int n = utf8SequenceLength(p[0]);
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v * 64 + p[i];
  if (length) *length = n;
  return v - kOffsets[n];
}

uint32_t decodeUtf8Bounded(const uint8_t* p, const uint8_t* end, int* length) {
  const int n = utf8SequenceLength(p[0]);
  if (end - p < n) {
    if (length) *length = int(end - p);
    return kReplacement;
  }
  return decodeUtf8(p, length);
}

int utf8CheckedLength(const uint8_t* p, const uint8_t* end) {
  if (p[0] < 0x80) return 1;
  if (p[0] < 0xC0 || p[0] >= 0xFE) return -1;
  const int n = utf8SequenceLength(p[0]);
  for (int i = 1; i < n; ++i) {
    if (i >= end - p) return 0;
    if ((p[i] & 0xC0) != 0x80) return -1;
  }
  return n;
}

int encodeUtf8(uint32_t c, uint8_t* out) {
  if (c < 0x80) {
    out[0] = uint8_t(c);
    return 1;
  }
  if (c > kMaxUtf8CodePoint) c = kReplacement;
  int n;
  uint8_t mark;
  if (c < 0x800) {
    n = 2;
    mark = 0xC0;
  } else if (c < 0x10000) {
    n = 3;
    mark = 0xE0;
  } else if (c < 0x200000) {
    n = 4;
    mark = 0xF0;
  } else if (c < 0x4000000) {
    n = 5;
    mark = 0xF8;
  } else {
    n = 6;
    mark = 0xFC;
  }
  for (int i = n - 1; i > 0; --i) {
    out[i] = uint8_t(0x80 | (c & 0x3F));
    c >>= 6;
  }
  out[0] = uint8_t(mark | c);
  return n;
}

namespace {

int utf8Length(uint32_t c) {
  uint8_t scratch[6];
  return encodeUtf8(c, scratch);
}

// Walks UTF-16 units [p, end) up to a NUL unit, calling emit(code point). A high surrogate joins a
// following low one; without a partner inside the length it is U+FFFD.
template <class Unit, class Emit>
void walkUtf16(const char16_t* p, const char16_t* end, Unit unit, Emit emit) {
  while (p < end) {
    uint32_t c = unit(p[0]);
    if (!c) break;
    ++p;
    if (isHighSurrogate(c)) {
      const uint32_t next = p < end ? unit(p[0]) : 0;
      if (isLowSurrogate(next)) {
        c = (c << 10) + next - 0x35FDC00;
        ++p;
      } else {
        c = kReplacement;
      }
    }
    emit(c);
  }
}

// Walks UTF-8 bytes [p, end) up to a NUL byte, calling emit(code point); a sequence cut short by
// `end` is U+FFFD.
template <class Emit>
void walkUtf8(const uint8_t* p, const uint8_t* end, Emit emit) {
  while (p < end && *p) {
    int length = 1;
    const uint32_t c = decodeUtf8Bounded(p, end, &length);
    p += length;
    emit(c);
  }
}

// Converts in two walks over the same text: walk(emit) calls emit(code point) for each code point
// of it. The first walk adds up the units each takes (units(c)); the block is allocated once, with
// room for the terminating 0; the second walk writes them (put(c, dst), which returns the units
// written). Returns the block's count.
template <class C, class Walk, class Units, class Put>
uint32_t convertInTwoWalks(Walk walk, Units units, Put put, OutputBlock<C>& out, const char* function) {
  uint64_t n = 0;
  walk([&](uint32_t c) { n += uint64_t(units(c)); });
  C* dst = allocBlock(out, n + 1, function);
  uint64_t i = 0;
  walk([&](uint32_t c) { i += uint64_t(put(c, dst + i)); });
  dst[i] = 0;
  return out.count;
}

int putUtf8(uint32_t c, char* dst) { return encodeUtf8(c, reinterpret_cast<uint8_t*>(dst)); }

template <class Unit>
uint32_t encodeUtf16AsUtf8(const char16_t* p, const char16_t* end, Unit unit, OutputBlock<char>& out) {
  return convertInTwoWalks([&](auto emit) { walkUtf16(p, end, unit, emit); }, utf8Length, putUtf8, out,
                           "_Orv_Internal_NS_::utf16ToUtf8");
}

uint32_t swap32(uint32_t u) { return __builtin_bswap32(u); }

}  // namespace

uint32_t utf16ToUtf8(const char16_t* text, int64_t length, OutputBlock<char>& out) {
  if (length < 0) {
    length = 0;
    while (text[length]) ++length;
  }
  const char16_t* p = text;
  const char16_t* end = text + length;
  if (p < end && *p == 0xFEFF) ++p;
  if (p < end && *p == 0xFFFE) {
    // A byte order mark in the other byte order: the units that follow are byte-swapped.
    return encodeUtf16AsUtf8(p + 1, end, [](char16_t u) { return uint32_t(__builtin_bswap16(u)); }, out);
  }
  return encodeUtf16AsUtf8(p, end, [](char16_t u) { return uint32_t(u); }, out);
}

uint32_t utf32ToUtf8(const uint32_t* text, OutputBlock<char>& out) {
  const uint32_t* p = text;
  bool swapped = false;
  if (*p == 0xFEFF) {
    ++p;
  } else if (*p == 0xFFFE0000u) {
    swapped = true;
    ++p;
  }
  auto walk = [&](auto emit) {
    for (const uint32_t* q = p; *q; ++q) emit(swapped ? swap32(*q) : *q);
  };
  return convertInTwoWalks(walk, utf8Length, putUtf8, out, "_Orv_Internal_NS_::utf32ToUtf8");
}

namespace {

// Converts UTF-8 text (`length` bytes, or up to its NUL when negative) in two walks, as above.
template <class C, class Units, class Put>
uint32_t convertUtf8(const char* text, int64_t length, Units units, Put put, OutputBlock<C>& out,
                     const char* function) {
  if (length < 0) length = int64_t(std::strlen(text));
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = p + length;
  return convertInTwoWalks([&](auto emit) { walkUtf8(p, end, emit); }, units, put, out, function);
}

}  // namespace

uint32_t utf8ToUtf16(const char* text, int64_t length, OutputBlock<char16_t>& out) {
  auto units = [](uint32_t c) { return c > 0xFFFF && c <= kMaxUtf16CodePoint ? 2 : 1; };
  auto put = [](uint32_t c, char16_t* dst) {
    if (c > kMaxUtf16CodePoint) c = kReplacement;
    if (c > 0xFFFF) {
      dst[0] = char16_t(0xD7C0 + (c >> 10));
      dst[1] = char16_t(0xDC00 | (c & 0x3FF));
      return 2;
    }
    dst[0] = char16_t(c);
    return 1;
  };
  return convertUtf8(text, length, units, put, out, "_Orv_Internal_NS_::utf8ToUtf16");
}

uint32_t utf8ToUtf32(const char* text, int64_t length, OutputBlock<uint32_t>& out) {
  auto units = [](uint32_t) { return 1; };
  auto put = [](uint32_t c, uint32_t* dst) {
    dst[0] = c;
    return 1;
  };
  return convertUtf8(text, length, units, put, out, "_Orv_Internal_NS_::utf8ToUtf32");
}

namespace {

constexpr double kMantissaLimit = 72057594037927936.0;  // 2^56: later digits only move the exponent
// Exponents are saturated here: 10^100000 is far past every floating range, so the result is
// already 0 or infinity, and the arithmetic cannot overflow.
constexpr int64_t kMaxExponent = 100000;
constexpr int64_t kZeroBelow = -39;  // digit count + exponent below this gives 0

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

double utf8ToDouble(const char* text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  while (*p == ' ') ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;

  double mantissa = 0;
  int64_t exponent = 0;
  int64_t digits = 0;
  for (; isDigit(*p); ++p, ++digits) {
    if (mantissa < kMantissaLimit) {
      mantissa = mantissa * 10 + (*p - '0');
    } else if (exponent < kMaxExponent) {
      ++exponent;
    }
  }
  if (*p == '.') {
    for (++p; isDigit(*p); ++p, ++digits) {
      if (mantissa < kMantissaLimit) {
        mantissa = mantissa * 10 + (*p - '0');
        --exponent;
      }
    }
  }
  if (digits == 0) return 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    const bool negativeExponent = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t e = 0;
    for (; isDigit(*p); ++p) {
      e = e * 10 + (*p - '0');
      if (e > kMaxExponent) e = kMaxExponent;
    }
    exponent += negativeExponent ? -e : e;
  }
  if (exponent > kMaxExponent) exponent = kMaxExponent;
  if (exponent < -kMaxExponent) exponent = -kMaxExponent;

  double result = 0;
  if (digits + exponent >= kZeroBelow && mantissa != 0) {
    // 5^|exponent| by repeated squaring, then the power of two separately.
    long double power = 1;
    long double square = 5;
    for (int64_t k = exponent < 0 ? -exponent : exponent; k; k >>= 1) {
      if (k & 1) power *= square;
      square *= square;
    }
    long double v = exponent < 0 ? mantissa / power : mantissa * power;
    result = double(std::ldexp(v, int(exponent)));
  }
  return negative ? -result : result;
}

uint64_t decimalToUInt64(const char* begin, const char* end) {
  uint64_t v = 0;
  for (const char* p = begin; p < end && *p >= '0' && *p <= '9'; ++p) v = v * 10 + uint64_t(*p - '0');
  return v;
}

bool readDecimal(const char*& p, const char* end, uint64_t limit, uint64_t& value) {
  const char* start = p;
  value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = uint64_t(*p - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return p > start;
}

}  // namespace _Orv_Internal_NS_
