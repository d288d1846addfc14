// UTF-8, UTF-16, UTF-32 and charset conversions, checked against the iconv command and, for bad
// input the command refuses, against a table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_oracle.h"
#include "orv_misc.h"
#include "orv_utf.h"

namespace {

namespace in = _Orv_Internal_NS_;

// iconv -f FROM -t TO over `bytes` (through a temporary file: the bytes may hold NULs).
std::string iconvTool(const char* from, const char* to, const std::string& bytes) {
  char path[] = "/tmp/orv_utf_test_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
    ADD_FAILURE() << "cannot write a temporary file";
    return {};
  }
  close(fd);
  std::string out = orv_test::runOracle(std::string("iconv -f ") + from + " -t " + to + " " + path);
  unlink(path);
  return out;
}

std::string hex(const std::string& bytes) {
  std::string s;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x ", c);
    s += b;
  }
  return s;
}

// UTF-16 units as little-endian bytes, and back.
std::string unitsToBytes(const std::u16string& units) {
  std::string s;
  for (char16_t u : units) {
    s += char(u & 0xFF);
    s += char(u >> 8);
  }
  return s;
}
std::u16string bytesToUnits(const std::string& bytes) {
  std::u16string u;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) u += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
  return u;
}

std::u16string toUtf16(const char* text, int64_t length) {
  in::OutputBlock<char16_t> block;
  const uint32_t n = in::utf8ToUtf16(text, length, block);
  EXPECT_EQ(n, block.count);
  EXPECT_EQ(block.data[n - 1], 0) << "a NUL unit ends the block";
  std::u16string s(block.data, n - 1);
  in::freeBlock(block);
  return s;
}
std::string fromUtf16(const char16_t* units, int64_t length) {
  in::OutputBlock<char> block;
  const uint32_t n = in::utf16ToUtf8(units, length, block);
  EXPECT_EQ(n, block.count);
  EXPECT_EQ(block.data[n - 1], 0);
  std::string s(block.data, n - 1);
  in::freeBlock(block);
  return s;
}
std::string fromUtf32(const std::vector<uint32_t>& unitsWithNul) {
  in::OutputBlock<char> block;
  const uint32_t n = in::utf32ToUtf8(unitsWithNul.data(), block);
  std::string s(block.data, n - 1);
  in::freeBlock(block);
  return s;
}
std::vector<uint32_t> toUtf32(const char* text, int64_t length) {
  in::OutputBlock<uint32_t> block;
  const uint32_t n = in::utf8ToUtf32(text, length, block);
  std::vector<uint32_t> v(block.data, block.data + n - 1);
  in::freeBlock(block);
  return v;
}

TEST(Utf, Utf16AgreesWithIconv) {
  const char* texts[] = {
      "A",
      "caf\xC3\xA9 \xE2\x82\xAC",  // two- and three-byte sequences
      "\xF0\x9F\x98\x80",          // a surrogate pair
      "\xF4\x8F\xBF\xBF",          // U+10FFFF, the last pair
      "\xEF\xBF\xBF\xEE\x80\x80",  // U+FFFF and U+E000 on either side of the surrogates
      "x\xE6\x97\xA5\xF0\x9D\x84\x9Ey\xC2\x80",
  };
  for (const char* text : texts) {
    const std::u16string units = toUtf16(text, -1);
    EXPECT_EQ(hex(unitsToBytes(units)), hex(iconvTool("UTF-8", "UTF-16LE", text))) << text;
    EXPECT_EQ(fromUtf16(units.c_str(), -1), text);
    EXPECT_EQ(hex(iconvTool("UTF-16LE", "UTF-8", unitsToBytes(units))), hex(text));
  }
  EXPECT_EQ(hex(unitsToBytes(toUtf16("\xF0\x9F\x98\x80", -1))), "3d d8 00 de ");
}

TEST(Utf, ByteOrderMarksAgreeWithIconv) {
  // Bytes of a UTF-16 text with its mark, read as this machine's units.
  const std::string marked[] = {std::string("\xFE\xFF\x00\x41", 4), std::string("\xFF\xFE\x41\x00", 4),
                                std::string("\xFE\xFF\x20\xAC\xD8\x3D\xDE\x00", 8)};
  for (const std::string& bytes : marked) {
    const std::u16string units = bytesToUnits(bytes);
    EXPECT_EQ(hex(fromUtf16(units.c_str(), int64_t(units.size()))), hex(iconvTool("UTF-16", "UTF-8", bytes)));
  }
  // UTF-32: a swapped mark reverses the bytes of every later unit.
  EXPECT_EQ(fromUtf32({0xFFFE0000u, 0x41000000u, 0xAC200000u, 0}), "A\xE2\x82\xAC");
  EXPECT_EQ(fromUtf32({0xFEFF, 0x1F600, 0}), iconvTool("UTF-32LE", "UTF-8", std::string("\x00\xF6\x01\x00", 4)));
}

TEST(Utf, CodePointsAgreeWithIconv) {
  const uint32_t points[] = {0x1, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
  std::string utf32;
  std::string ours;
  for (uint32_t c : points) {
    for (int i = 0; i < 4; ++i) utf32 += char((c >> (8 * i)) & 0xFF);
    uint8_t bytes[6];
    const int n = in::encodeUtf8(c, bytes);
    ours.append(reinterpret_cast<char*>(bytes), size_t(n));
  }
  EXPECT_EQ(hex(ours), hex(iconvTool("UTF-32LE", "UTF-8", utf32)));
}

TEST(Utf, SixByteFormsRoundTrip) {
  const struct {
    uint32_t point;
    int length;
  } rows[] = {{0x7F, 1}, {0x80, 2}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x1FFFFF, 4},
              {0x200000, 5}, {0x3FFFFFF, 5}, {0x4000000, 6}, {0x7FFFFFFF, 6}};
  for (const auto& r : rows) {
    uint8_t bytes[6];
    ASSERT_EQ(in::encodeUtf8(r.point, bytes), r.length) << std::hex << r.point;
    EXPECT_EQ(in::utf8SequenceLength(bytes[0]), r.length);
    int length = 0;
    EXPECT_EQ(in::decodeUtf8(bytes, &length), r.point);
    EXPECT_EQ(length, r.length);
  }
  uint8_t bytes[6];
  EXPECT_EQ(in::encodeUtf8(0x80000000u, bytes), 3) << "past 31 bits: U+FFFD";
  // Stray continuation bytes and FE/FF are sequences of one byte standing for themselves.
  for (uint8_t lead : {uint8_t(0x80), uint8_t(0xBF), uint8_t(0xFE), uint8_t(0xFF)}) {
    EXPECT_EQ(in::utf8SequenceLength(lead), 1);
  }
}

TEST(Utf, BadInputBecomesReplacement) {
  const struct {
    const char* what;
    std::u16string units;
    std::string utf8;
  } fromUnits[] = {
      {"high surrogate before a letter", u"\xD800" u"A", "\xEF\xBF\xBD" "A"},
      {"high surrogate at the end", u"A\xDBFF", "A\xEF\xBF\xBD"},
      {"two high surrogates", u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {"a lone low surrogate stands for itself", u"\xDC00", "\xED\xB0\x80"},
  };
  for (const auto& r : fromUnits) EXPECT_EQ(hex(fromUtf16(r.units.c_str(), int64_t(r.units.size()))), hex(r.utf8)) << r.what;

  const struct {
    const char* what;
    std::string utf8;
    std::u16string units;
  } toUnits[] = {
      {"U+110000 has no pair", "\xF4\x90\x80\x80", u"\xFFFD"},
      {"five-byte form", "a\xF8\x88\x80\x80\x80" "b", u"a\xFFFD" u"b"},
      {"six-byte form", "\xFC\x84\x80\x80\x80\x80", u"\xFFFD"},
  };
  for (const auto& r : toUnits) {
    EXPECT_EQ(toUtf16(r.utf8.c_str(), int64_t(r.utf8.size())), r.units) << r.what;
  }
  EXPECT_EQ(toUtf32("\xF8\x88\x80\x80\x80", -1), std::vector<uint32_t>{0x200000}) << "UTF-32 keeps 31 bits";
}

TEST(Utf, NothingPastTheLengthIsRead) {
  // Exactly-sized heap buffers: a read past them is an ASan failure.
  char16_t* unit = new char16_t[1]{0xD800};
  EXPECT_EQ(hex(fromUtf16(unit, 1)), "ef bf bd ");
  delete[] unit;
  char16_t* pair = new char16_t[2]{0xD83D, 0xDE00};
  EXPECT_EQ(hex(fromUtf16(pair, 1)), "ef bf bd ") << "the partner beyond the length is not taken";
  delete[] pair;

  char* cut = new char[4]{'a', '\xE2', '\x82', '\xAC'};
  EXPECT_EQ(toUtf16(cut, 3), u"a\xFFFD") << "a sequence cut by the length";
  EXPECT_EQ(toUtf16(cut, 4), u"a\x20AC");
  EXPECT_EQ(toUtf32(cut, 2), (std::vector<uint32_t>{'a', 0xFFFD}));
  delete[] cut;
  char* lead = new char[1]{'\xF0'};
  int length = 0;
  EXPECT_EQ(in::decodeUtf8Bounded(reinterpret_cast<uint8_t*>(lead), reinterpret_cast<uint8_t*>(lead) + 1, &length),
            0xFFFDu);
  EXPECT_EQ(length, 1);
  delete[] lead;

  const char16_t withNul[] = {'a', 0, 'b'};
  EXPECT_EQ(fromUtf16(withNul, 3), "a") << "a NUL inside the length ends the text";
  EXPECT_EQ(toUtf16("a\0b", 3), u"a");
}

std::string toCharset(const char* charset, const std::string& utf8) {
  in::OutputBlock<char> block;
  const uint32_t n = in::utf8ToCharset(charset, utf8.data(), block, int64_t(utf8.size()));
  EXPECT_EQ(n + 1, block.count);
  EXPECT_EQ(block.data[n], 0);
  std::string s(block.data, n);
  in::freeBlock(block);
  return s;
}
std::string fromCharset(const char* charset, const std::string& bytes) {
  in::OutputBlock<char> block;
  const uint32_t n = in::charsetToUtf8(charset, block, bytes.data(), int64_t(bytes.size()));
  EXPECT_EQ(n, block.count);
  std::string s(block.data, n - 1);
  in::freeBlock(block);
  return s;
}

TEST(Utf, CharsetsAgreeWithIconv) {
  std::string latin1;
  for (int c = 1; c < 256; ++c) latin1 += char(c);
  EXPECT_EQ(hex(fromCharset("ISO-8859-1", latin1)), hex(iconvTool("ISO-8859-1", "UTF-8", latin1)));
  const struct {
    const char* charset;
    std::string utf8;
  } rows[] = {
      {"ISO-8859-15", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"CP1252", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
      {"SHIFT_JIS", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"ISO-2022-JP", "a\xE6\x97\xA5\xE6\x9C\xAC"},  // stateful: must end back in ASCII
      {"UTF-16LE", "A\xE2\x82\xAC\xF0\x9F\x98\x80"},
  };
  for (const auto& r : rows) {
    const std::string encoded = toCharset(r.charset, r.utf8);
    EXPECT_EQ(hex(encoded), hex(iconvTool("UTF-8", r.charset, r.utf8))) << r.charset;
    EXPECT_EQ(hex(fromCharset(r.charset, encoded)), hex(r.utf8)) << r.charset;
  }
  // Long enough to grow the conversion buffer several times.
  std::string many;
  for (int i = 0; i < 30000; ++i) many += "\xC3\xA9\xE2\x82\xAC";
  const std::string encoded = toCharset("ISO-8859-15", many);
  EXPECT_EQ(encoded, iconvTool("UTF-8", "ISO-8859-15", many));
  EXPECT_EQ(fromCharset("ISO-8859-15", encoded), many);
}

TEST(Utf, CharsetReplacements) {
  const struct {
    const char* what;
    const char* charset;
    std::string utf8;
    std::string expected;
  } out[] = {
      {"a character Latin-1 lacks", "ISO-8859-1", "a\xC3\xA9\xE2\x82\xAC" "b", "a\xE9?b"},
      {"invalid UTF-8 keeps the byte after it", "ISO-8859-1", "a\xC3(b", "a?(b"},
      {"a cut sequence at the end", "ISO-8859-1", "ab\xE2\x82", "ab?"},
      {"a five-byte form", "ISO-8859-1", "\xF8\x88\x80\x80\x80" "z", "?z"},
      {"the mark in the charset's own form", "UTF-16LE", "a\xFF" "b", std::string("a\0?\0b\0", 6)},
  };
  for (const auto& r : out) EXPECT_EQ(hex(toCharset(r.charset, r.utf8)), hex(r.expected)) << r.what;
  const struct {
    const char* what;
    const char* charset;
    std::string bytes;
    std::string utf8;
  } back[] = {
      {"a byte CP1252 leaves undefined", "CP1252", "\x80\x81" "A", "\xE2\x82\xAC\xEF\xBF\xBD" "A"},
      {"a cut Shift_JIS pair", "SHIFT_JIS", "a\x93", "a\xEF\xBF\xBD"},
  };
  for (const auto& r : back) EXPECT_EQ(hex(fromCharset(r.charset, r.bytes)), hex(r.utf8)) << r.what;
}

TEST(Utf, IdentityCharsetsAndTheProcessCodePage) {
  const std::string raw = "\xFF\xFE not UTF-8 \xC3";
  for (const char* charset : {"UTF-8", "utf8", "ANSI_X3.4-1968"}) {
    EXPECT_EQ(toCharset(charset, raw), raw) << charset;
    EXPECT_EQ(fromCharset(charset, raw), raw) << charset;
  }
  // Tests run in the C locale, whose charset is ANSI_X3.4-1968.
  in::OutputBlock<char> block;
  EXPECT_EQ(in::codePageToUtf8(block, raw.c_str(), -1), raw.size() + 1);
  EXPECT_EQ(std::string(block.data), raw);
  EXPECT_EQ(in::utf8ToCodePage(raw.c_str(), block, -1), raw.size());
  EXPECT_EQ(std::string(block.data), raw);
  EXPECT_EQ(in::codePageToUtf8(block, nullptr, -1), 1u);
  EXPECT_EQ(block.data[0], 0);
  in::freeBlock(block);
  EXPECT_STREQ(Orvane::String("caf\xC3\xA9").getCodePageString(), "caf\xC3\xA9");
}

TEST(Utf, UnknownCharsetThrows) {
  in::OutputBlock<char> block;
  try {
    in::utf8ToCharset("NO-SUCH-CHARSET", "a", block, -1);
    FAIL() << "no exception";
  } catch (const Orvane::Exception& e) {
    EXPECT_EQ(e.getErrorCode(), Orvane::errInvalidParam);
    EXPECT_NE(std::strstr(e.what(), "NO-SUCH-CHARSET"), nullptr) << e.what();
  }
  in::freeBlock(block);
}

}  // namespace
