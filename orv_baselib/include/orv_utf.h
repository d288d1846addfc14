// Conversions between UTF-8, UTF-16, UTF-32 and the process code page, and the number parsers.
#pragma once

#include <cstdint>

namespace _Orv_Internal_NS_ {

// An owned conversion result: pointer and element count, NUL included. Each conversion wipes and
// frees what the block held before; release with freeBlock.
template <class C>
struct OutputBlock {
  C* data = nullptr;
  uint32_t count = 0;
};
template <class C>
void freeBlock(OutputBlock<C>& block);

// Sequence length (1 to 6) announced by a UTF-8 lead byte.
int utf8SequenceLength(uint8_t lead);
// Decodes the sequence at p (no validation of continuation bytes); stores its length.
uint32_t decodeUtf8(const uint8_t* p, int* length);
// Same, never reading at or past `end`: a sequence cut short decodes as U+FFFD over what remains.
uint32_t decodeUtf8Bounded(const uint8_t* p, const uint8_t* end, int* length);
// Writes 1 to 6 bytes to out; returns the count.
int encodeUtf8(uint32_t codePoint, uint8_t* out);

// Each returns the element count written, NUL included (utf8ToCodePage: without the NUL).
// A negative length means up to the NUL.
uint32_t utf16ToUtf8(const char16_t* text, int64_t length, OutputBlock<char>& out);
uint32_t utf32ToUtf8(const uint32_t* text, OutputBlock<char>& out);
uint32_t utf8ToUtf16(const char* text, int64_t length, OutputBlock<char16_t>& out);
uint32_t utf8ToUtf32(const char* text, int64_t length, OutputBlock<uint32_t>& out);
uint32_t codePageToUtf8(OutputBlock<char>& out, const char* text, int64_t length);
uint32_t utf8ToCodePage(const char* text, OutputBlock<char>& out, int64_t length);
// The same against a named charset (tests use it; the process form reads nl_langinfo(CODESET)).
uint32_t charsetToUtf8(const char* charset, OutputBlock<char>& out, const char* text, int64_t length);
uint32_t utf8ToCharset(const char* charset, const char* text, OutputBlock<char>& out, int64_t length);

// Decimal text to double, locale-free; text without digits gives 0.
double utf8ToDouble(const char* text);
// Leading decimal digits of [begin, end) in wrapping 64-bit arithmetic.
uint64_t decimalToUInt64(const char* begin, const char* end);

}  // namespace _Orv_Internal_NS_
