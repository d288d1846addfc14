// PROVISIONAL conversions (identity code page), until the full conversions land.
#include "orv_utf.h"

#include <cstdlib>
#include <cstring>

namespace _Orv_Internal_NS_ {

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

namespace {
template <class C>
C* allocBlock(OutputBlock<C>& block, uint64_t count) {
  freeBlock(block);
  block.data = static_cast<C*>(std::calloc(count ? count : 1, sizeof(C)));
  block.count = uint32_t(count);
  return block.data;
}
}  // namespace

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
  static const uint32_t kOffsets[7] = {0, 0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080u, 0x82082080u};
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
    return 0xFFFD;
  }
  return decodeUtf8(p, length);
}

int encodeUtf8(uint32_t c, uint8_t* out) {
  if (c < 0x80) {
    out[0] = uint8_t(c);
    return 1;
  }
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

uint32_t utf16ToUtf8(const char16_t* text, int64_t length, OutputBlock<char>& out) {
  if (length < 0) {
    length = 0;
    while (text[length]) ++length;
  }
  char* dst = allocBlock(out, uint64_t(length) * 3 + 1);
  uint64_t n = 0;
  for (int64_t i = 0; i < length && text[i]; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = (c - 0xD800) * 1024 + (text[i + 1] - 0xDC00) + 0x10000;
      ++i;
    }
    n += encodeUtf8(c, reinterpret_cast<uint8_t*>(dst + n));
  }
  dst[n] = 0;
  out.count = uint32_t(n + 1);
  return out.count;
}

uint32_t utf32ToUtf8(const uint32_t* text, OutputBlock<char>& out) {
  uint64_t len = 0;
  while (text[len]) ++len;
  char* dst = allocBlock(out, len * 6 + 1);
  uint64_t n = 0;
  for (uint64_t i = 0; i < len; ++i) n += encodeUtf8(text[i], reinterpret_cast<uint8_t*>(dst + n));
  dst[n] = 0;
  out.count = uint32_t(n + 1);
  return out.count;
}

uint32_t utf8ToUtf16(const char* text, int64_t length, OutputBlock<char16_t>& out) {
  if (length < 0) length = int64_t(std::strlen(text));
  char16_t* dst = allocBlock(out, uint64_t(length) * 2 + 1);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = p + length;
  uint64_t n = 0;
  while (p < end && *p) {
    int len = 1;
    uint32_t c = decodeUtf8Bounded(p, end, &len);
    p += len;
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c > 0xFFFF) {
      dst[n++] = char16_t(0xD7C0 + (c >> 10));
      dst[n++] = char16_t(0xDC00 | (c & 0x3FF));
    } else {
      dst[n++] = char16_t(c);
    }
  }
  dst[n] = 0;
  out.count = uint32_t(n + 1);
  return out.count;
}

uint32_t utf8ToUtf32(const char* text, int64_t length, OutputBlock<uint32_t>& out) {
  if (length < 0) length = int64_t(std::strlen(text));
  uint32_t* dst = allocBlock(out, uint64_t(length) + 1);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = p + length;
  uint64_t n = 0;
  while (p < end && *p) {
    int len = 1;
    dst[n++] = decodeUtf8Bounded(p, end, &len);
    p += len;
  }
  dst[n] = 0;
  out.count = uint32_t(n + 1);
  return out.count;
}

uint32_t codePageToUtf8(OutputBlock<char>& out, const char* text, int64_t length) {
  if (!text) length = 0;
  if (length < 0) length = int64_t(std::strlen(text));
  char* dst = allocBlock(out, uint64_t(length) + 1);
  if (length) std::memcpy(dst, text, size_t(length));
  dst[length] = 0;
  out.count = uint32_t(length + 1);
  return out.count;
}

uint32_t utf8ToCodePage(const char* text, OutputBlock<char>& out, int64_t length) {
  if (length < 0) length = int64_t(std::strlen(text));
  char* dst = allocBlock(out, uint64_t(length) + 1);
  if (length) std::memcpy(dst, text, size_t(length));
  dst[length] = 0;
  out.count = uint32_t(length + 1);
  return uint32_t(length);
}

uint32_t charsetToUtf8(const char*, OutputBlock<char>& out, const char* text, int64_t length) {
  return codePageToUtf8(out, text, length);
}

uint32_t utf8ToCharset(const char*, const char* text, OutputBlock<char>& out, int64_t length) {
  return utf8ToCodePage(text, out, length);
}

double utf8ToDouble(const char* text) {
  // Provisional: digits only, to be replaced by the exact parser.
  double sign = 1, v = 0;
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p == '-' || *p == '+') sign = *p++ == '-' ? -1 : 1;
  while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  return sign * v;
}

uint64_t decimalToUInt64(const char* begin, const char* end) {
  uint64_t v = 0;
  for (const char* p = begin; p < end && *p >= '0' && *p <= '9'; ++p) v = v * 10 + uint64_t(*p - '0');
  return v;
}

}  // namespace _Orv_Internal_NS_
