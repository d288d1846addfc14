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
// Frees what the block held, then allocates `count` elements (NUL included) for it. Throws
// Orvane::Exception errOutOfMemory (naming `function`) when that fails or count exceeds 32 bits.
template <class C>
C* allocBlock(OutputBlock<C>& block, uint64_t count, const char* function);

// Sequence length (1 to 6) announced by a UTF-8 lead byte.
int utf8SequenceLength(uint8_t lead);
// Decodes the sequence at p (no validation of continuation bytes); stores its length. Reads as
// many bytes as the lead byte announces: use decodeUtf8Bounded where the text may end sooner.
uint32_t decodeUtf8(const uint8_t* p, int* length);
// Same, never reading at or past `end` (p < end): a sequence cut short decodes as U+FFFD over what
// remains.
uint32_t decodeUtf8Bounded(const uint8_t* p, const uint8_t* end, int* length);
// Checks the sequence at p (p < end) before it is decoded: its length (1 to 6) when it fits and
// every byte after the lead is a continuation byte; 0 when the text ends inside it and the bytes
// so far are all continuation bytes; -1 when p holds a byte that cannot start a sequence (a
// continuation byte, 0xFE, 0xFF) or a byte after the lead is not a continuation byte.
int utf8CheckedLength(const uint8_t* p, const uint8_t* end);
// Writes 1 to 6 bytes to out; returns the count. Values above 0x7FFFFFFF are written as U+FFFD.
int encodeUtf8(uint32_t codePoint, uint8_t* out);

// Each conversion fills `out` and returns its element count, NUL included (utf8ToCodePage and
// utf8ToCharset below: without the NUL). A negative length means up to the NUL; these UTF walks
// also end at a NUL inside an explicit length, and nothing at or past the length is read. Bad
// input never throws: a UTF-16 high surrogate without a partner, a UTF-8 sequence cut short by
// the length and, in UTF-16, a code point above U+10FFFF become U+FFFD. The only error is errOutOfMemory.
uint32_t utf16ToUtf8(const char16_t* text, int64_t length, OutputBlock<char>& out);
uint32_t utf32ToUtf8(const uint32_t* text, OutputBlock<char>& out);
uint32_t utf8ToUtf16(const char* text, int64_t length, OutputBlock<char16_t>& out);
uint32_t utf8ToUtf32(const char* text, int64_t length, OutputBlock<uint32_t>& out);

// The process code page is the locale's charset, nl_langinfo(CODESET). UTF-8 and the C locale's
// "ANSI_X3.4-1968" pass bytes through unchanged; any other charset goes through iconv, where
// input that is not valid in the charset becomes U+FFFD and a character the charset cannot
// encode becomes "?". An explicit length takes every byte, NULs included; a null text or a length
// of 0 gives a block holding one NUL.
uint32_t codePageToUtf8(OutputBlock<char>& out, const char* text, int64_t length);
uint32_t utf8ToCodePage(const char* text, OutputBlock<char>& out, int64_t length);
// The same against a named charset. Throws errInvalidParam when iconv does not know it.
uint32_t charsetToUtf8(const char* charset, OutputBlock<char>& out, const char* text, int64_t length);
uint32_t utf8ToCharset(const char* charset, const char* text, OutputBlock<char>& out, int64_t length);

// Decimal text to double, locale-free: blanks, a sign, digits, a fraction and an exponent
// (saturated at +-100000). Text without digits gives 0, and so does a value whose digit count
// plus decimal exponent is below -39.
double utf8ToDouble(const char* text);
// Leading decimal digits of [begin, end) in wrapping 64-bit arithmetic; none gives 0.
uint64_t decimalToUInt64(const char* begin, const char* end);
// Reads the decimal digits at `p` (before `end`) into `value` and moves `p` past them; false when
// there is none or the value would pass `limit` (then `p` stands at the digit that passes it).
bool readDecimal(const char*& p, const char* end, uint64_t limit, uint64_t& value);

}  // namespace _Orv_Internal_NS_
