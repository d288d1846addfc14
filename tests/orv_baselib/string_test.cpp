// String: shared views, comparison, the two substring searches, producers, trimming and numbers.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <random>
#include <string>

#include "orv_misc.h"

using namespace Orvane;

namespace {

// The one-argument form leaves the length to the String constructor, while the std::string form
// passes the size, so embedded NULs in test data survive into the String.
String u8(const char* s) { return String(Utf8Str(s)); }
String u8(const std::string& s) { return String(Utf8Str(s.data()), int32_t(s.size())); }
// Copies exactly getLength() bytes from getBuffer(), so an unterminated view or one holding NULs
// is read without relying on c_str().
std::string str(const String& s) { return std::string(s.getBuffer(), size_t(s.getLength())); }

}  // namespace

// substring(2, 10) on six bytes is clipped to the four that exist ("cdef"); because the view then
// ends at the buffer's own NUL, c_str() can hand back the shared pointer.
TEST(String, SubstringsShareTheBufferUntilTheyNeedTheirOwnNul) {
  String all = u8("abcdef");
  String tail = all.substring(2, 10);
  EXPECT_EQ(str(tail), "cdef");
  EXPECT_EQ(tail.getBuffer(), all.getBuffer() + 2) << "the substring must share the buffer";
  EXPECT_EQ(tail.c_str(), all.getBuffer() + 2) << "the byte after the view is NUL: no copy";

  // The view "cd" at offset 2 is followed by 'e', so c_str() has to build its own terminated copy;
  // the original "abcdef" must be left intact by that.
  String cd = tail.substring(0, 2);
  EXPECT_EQ(cd.getBuffer(), all.getBuffer() + 2);
  const char* own = cd.c_str();
  EXPECT_STREQ(own, "cd");
  EXPECT_NE(own, all.getBuffer() + 2) << "the byte after the view is 'e': c_str must copy";
  EXPECT_STREQ(all.c_str(), "abcdef");

  // An offset at the very end and a zero length both give an empty result.
  EXPECT_TRUE(all.substring(6, 1).isEmpty());
  EXPECT_TRUE(all.substring(1, 0).isEmpty());
  // 5 + INT32_MAX does not fit in int32_t, yet the clip must still yield the one remaining byte.
  EXPECT_EQ(str(all.substring(5, INT32_MAX)), "f") << "offset plus length beyond 32 bits";
}

TEST(String, ExplicitLengthsKeepEmbeddedNuls) {
  String s(Utf8Str("a\0b"), 3);
  EXPECT_EQ(s.getLength(), 3);
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(s[2], 'b');
  // Out-of-range indexes on either side read as 0 instead of touching memory.
  EXPECT_EQ(s[3], 0) << "operator[] past the end gives 0";
  EXPECT_EQ(s[-1], 0);
  EXPECT_FALSE(s.isEmpty());
  EXPECT_TRUE(String(Utf8Str(nullptr)).isEmpty());
  EXPECT_TRUE(String(Utf8Str("abc"), 0).isEmpty());
}

TEST(String, Compare) {
  struct Case {
    std::string a, b;
    int sign;
  } const cases[] = {
      {"ab", "abc", -1},
      {"abc", "ab", 1},
      {"abd", "abc", 1},
      {"abc", "abc", 0},
      {"", "", 0},
      {"", "a", -1},
      {"\xC3\xA9", "z", 1},  // bytes compare unsigned
      {std::string("a\0b", 3), std::string("a\0c", 3), 0},  // a shared NUL ends the comparison
      {std::string("a\0", 2), "a", 1},
  };
  // In the NUL rows both texts hold a NUL at index 1, so 'b' and 'c' are never compared; "a\0"
  // against "a" still ranks the longer one higher.
  for (const Case& c : cases) {
    const int r = String::compare(u8(c.a), u8(c.b));
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << '"' << c.a << "\" against \"" << c.b << '"';
  }
  EXPECT_EQ(String::compare(u8("ab"), u8("abc")), -1);
  EXPECT_EQ(String::compare(u8("abd"), u8("abc")), 1);
  EXPECT_EQ(String::compareNoCase(u8("HeLLo"), u8("hello")), 0);
  EXPECT_NE(String::compareNoCase(u8("hello!"), u8("hello?")), 0);
  EXPECT_TRUE(u8("a") < u8("b"));
  EXPECT_TRUE(u8("x") == u8("x"));
}

// bigMiss ends in a single 'n', so only one of the five needle bytes fits before the end: a scan
// that read past the text could report a false match.
TEST(String, SearchCases) {
  const std::string big = std::string(595, 'x') + "needl";  // 600 bytes, match on the last byte
  const std::string bigMiss = std::string(599, 'x') + "n";
  struct Case {
    const char* name;
    std::string text, needle;
    int32_t expected;
  } const cases[] = {
      {"empty needle", "abc", "", 0},
      {"missing", "abc", "abd", kStringNotFound},
      {"needle longer than the text", "ab", "abc", kStringNotFound},
      {"short scan, match at the end", "xxabcd", "abcd", 2},
      {"600 bytes, 5-byte needle ending on the last byte", big, "needl", 595},
      {"600 bytes, needle cut off by the end", bigMiss, "nxxxx", kStringNotFound},
      {"600 bytes, needle at 0", "abcde" + std::string(595, 'y'), "abcde", 0},
      {"embedded NUL in the needle", std::string(600, 'a') + std::string("b\0c!", 4), std::string("b\0c!", 4), 600},
  };
  // Each case goes through indexOf (an offset) and find (a pointer into the buffer, nullptr when
  // absent), so the two must agree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const String text = u8(c.text);
    EXPECT_EQ(text.indexOf(u8(c.needle)), c.expected);
    const char* p = text.find(u8(c.needle));
    if (c.expected == kStringNotFound) {
      EXPECT_EQ(p, nullptr);
    } else {
      EXPECT_EQ(p, text.getBuffer() + c.expected);
    }
  }
  // An empty String is a prefix of anything; a prefix longer than the text never matches.
  EXPECT_TRUE(u8("abcdef").startsWith(u8("abc")));
  EXPECT_TRUE(u8("abcdef").startsWith(String()));
  EXPECT_FALSE(u8("abcdef").startsWith(u8("bc")));
  EXPECT_FALSE(u8("ab").startsWith(u8("abc")));
}

TEST(String, HorspoolAgreesWithThePlainScanOnRandomTexts) {
  // Random texts over small alphabets so that partial matches are frequent; the oracle is
  // std::string::find.
  std::mt19937 rng(12345);
  // 400 rounds with 2 to 5 letters, texts of 512 to 2011 bytes and needles of 4 to 15 bytes; round
  // % 3 picks the text's tail, a slice at a random offset (an earlier copy may exist, which find
  // also reports) or random letters that often miss.
  for (int round = 0; round < 400; ++round) {
    const int alphabet = 2 + round % 4;
    const size_t len = 512 + rng() % 1500;
    std::string text(len, 'a');
    for (char& ch : text) ch = char('a' + rng() % alphabet);
    const size_t needleLen = 4 + rng() % 12;
    std::string needle(needleLen, 'a');
    if (round % 3 == 0) {
      needle = text.substr(len - needleLen);  // a match that ends on the last byte
    } else if (round % 3 == 1) {
      needle = text.substr(rng() % (len - needleLen), needleLen);
    } else {
      for (char& ch : needle) ch = char('a' + rng() % alphabet);
    }
    const size_t want = text.find(needle);
    const int64_t expected = want == std::string::npos ? -1 : int64_t(want);
    SCOPED_TRACE("round " + std::to_string(round) + ", needle " + needle);
    // Text ends exactly where the view ends: an unterminated view of a larger buffer.
    const std::string padded = text + needle;
    const String view = u8(padded).substring(0, int32_t(len));
    // Both internal searches return -1 when there is no match, while indexOf reports
    // kStringNotFound.
    EXPECT_EQ(_Orv_Internal_NS_::searchHorspool(text.data(), int32_t(len), needle.data(), int32_t(needleLen)),
              expected);
    EXPECT_EQ(_Orv_Internal_NS_::searchPlain(text.data(), int32_t(len), needle.data(), int32_t(needleLen)),
              expected);
    EXPECT_EQ(view.indexOf(u8(needle)), expected < 0 ? kStringNotFound : int32_t(expected));
  }
}

TEST(String, Replace) {
  struct Case {
    const char* text;
    const char* what;
    const char* with;
    const char* expected;
  } const cases[] = {
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "b", "ba"},
      {"abc", "x", "y", "abc"},
      {"a-b-c", "-", "", "abc"},
      {"ab", "b", "longer", "alonger"},
  };
  // Matches are replaced left to right without overlap: "aaaa" gives two replacements, "aaa" one
  // plus a leftover 'a'.
  for (const Case& c : cases) {
    EXPECT_EQ(str(u8(c.text).replace(u8(c.what), u8(c.with))), c.expected) << c.text << " / " << c.what;
  }
  const std::string big = std::string(1000, 'z') + "abcdXabcd";
  EXPECT_EQ(str(u8(big).replace(u8("abcd"), u8("12345"))), std::string(1000, 'z') + "12345X12345");
  // Marks at both the start and the end are removed.
  EXPECT_EQ(str(u8("\xEF\xBB\xBFhi\xEF\xBB\xBF").removeByteOrderMarks()), "hi");
  // An empty pattern is refused with errInvalidParam and a message naming String::replace.
  try {
    u8("abc").replace(String(), u8("x"));
    FAIL() << "an empty pattern must throw";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), errInvalidParam);
    EXPECT_NE(std::string(e.what()).find("Orvane::String::replace: Error 7: inReplacee is empty!\n"),
              std::string::npos)
        << e.what();
  }
}

TEST(String, ResultsOf2GBOrMoreAreRefused) {
  // 65536 matches each growing by 32767 bytes: 2^31 bytes in all, computed before allocating.
  const String text = u8(std::string(65536, 'a'));
  const String with = u8(std::string(32768, 'b'));
  struct Case {
    const char* name;
    std::function<void()> run;
  } const cases[] = {
      {"replace", [&] { text.replace(u8("a"), with); }},
      {"allocateBuffer", [] { String().allocateBuffer(0x80000000u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.run();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.getErrorCode(), errOperationFailed) << e.what();
    }
  }
}

TEST(String, ConcatenationSharesAnEmptySide) {
  String a = u8("left");
  String empty;
  // An empty side makes the result share the other side's buffer, so the pointers compare equal.
  EXPECT_EQ((a + empty).getBuffer(), a.getBuffer());
  EXPECT_EQ((empty + a).getBuffer(), a.getBuffer());
  EXPECT_EQ(str(a + u8("right")), "leftright");
  EXPECT_EQ(str(Utf8Str("<") + a), "<left");
  a += u8("!");
  EXPECT_EQ(str(a), "left!");
}

TEST(String, WritablePointerCopiesASharedBuffer) {
  String a = u8("shared");
  String b = a;
  // b shares a's buffer, so getWritablePointer must copy before writing or a would change too.
  b.getWritablePointer(0)[0] = 'S';
  EXPECT_STREQ(a.c_str(), "shared");
  EXPECT_STREQ(b.c_str(), "Shared");
  String sub = u8("abcdef").substring(1, 2);
  // Writing into the view "bc" must not alter the literal it was cut from.
  sub.getWritablePointer(1)[0] = 'X';
  EXPECT_STREQ(sub.c_str(), "bX");

  String filled;
  // p[2] is never written, so the length of 2 depends on allocateBuffer leaving a NUL there.
  char* p = filled.allocateBuffer(3);
  p[0] = 'x';
  p[1] = 'y';
  EXPECT_EQ(filled.getLength(), 2) << "the length is measured up to the NUL";
}

TEST(String, TrimAndCodePointWalks) {
  struct Case {
    const char* name;
    std::string text;
    std::string trimmed;
    std::string withoutBreaks;
  } const cases[] = {
      {"leading U+3000, trailing U+00A0", "\xE3\x80\x80x y\xC2\xA0", "x y", "\xE3\x80\x80x y\xC2\xA0"},
      {"trailing CR LF, blank kept by trimLineBreaks", " a \r\n", "a", " a "},
      {"U+2028 and NEL are line breaks", "a\xE2\x80\xA8\xC2\x85", "a\xE2\x80\xA8\xC2\x85", "a"},
      {"only white space", " \t\xE2\x80\x8B", "", " \t\xE2\x80\x8B"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // trim drops white space at both ends, multi-byte code points included; trimLineBreaks drops
    // only trailing line breaks and leaves blanks and other white space.
    EXPECT_EQ(str(u8(c.text).trim()), c.trimmed);
    EXPECT_EQ(str(u8(c.text).trimLineBreaks()), c.withoutBreaks);
  }

  // A view that ends inside a multi-byte sequence: decoding must stop at the view's end, where
  // the bytes of U+3000 (white space) would otherwise be read from past it.
  const String full = u8("x\xE3\x80\x80");
  // cut is 'x' plus the first byte of a three-byte sequence, so neither trim nor the reverse
  // searches may treat it as U+3000.
  const String cut = full.substring(0, 2);
  EXPECT_EQ(cut.trim().getLength(), 2);
  EXPECT_EQ(cut.findLast(0x3000), nullptr);
  // Results are byte offsets: U+3000 starts at byte 1 of full.
  EXPECT_EQ(full.lastIndexOf(0x3000), 1);
  EXPECT_EQ(cut.lastIndexOf(0x3000), kStringNotFound);
  EXPECT_EQ(full.substring(0, 3).trimLineBreaks().getLength(), 3);

  // Bytes are a(0), two bytes (1-2), b(3), two bytes (4-5), so the last U+00E9 starts at byte 4.
  EXPECT_EQ(u8("a\xC3\xA9" "b\xC3\xA9").lastIndexOf(0xE9), 4);
  EXPECT_EQ(u8("abc, d;").findFirstOf(u8(";,")), 3);
  // findFirstOf matches whole code points of the set: "price " is six bytes, so the three-byte
  // sign is found at 6.
  EXPECT_EQ(u8("price \xE2\x82\xAC 5").findFirstOf(u8("\xE2\x82\xAC$")), 6);
  EXPECT_EQ(u8("abc").findFirstOf(u8("xyz")), kStringNotFound);
}

TEST(String, IntegerConversions) {
  struct Case {
    const char* text;
    int32_t asInt;
    uint32_t asUInt;
  } const cases[] = {
      {"42abc", 42, 42},
      {"abc", 0, 0},
      {"3000000000", INT32_MAX, 3000000000u},  // atoi would give -1294967296
      {"-3000000000", INT32_MIN, 0},
      {"-17", -17, 0},
      {"  +8", 8, 0},
      {"4294967297", INT32_MAX, 1},  // toUInt wraps
      {"2147483647", INT32_MAX, 2147483647u},
      {"-2147483648", INT32_MIN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // toInt saturates at INT32_MAX and INT32_MIN, while toUInt gives 0 for negatives and wraps
    // otherwise: 4294967297 is 2^32 + 1, hence 1.
    EXPECT_EQ(u8(c.text).toInt(), c.asInt);
    EXPECT_EQ(u8(c.text).toUInt(), c.asUInt);
  }
  // Parsing must stop at the view's end, three digits in, not at the buffer's NUL.
  EXPECT_EQ(u8("12345").substring(0, 3).toUInt(), 123u) << "toUInt reads the view only";
  // 2^64 + 1 wraps to 1 in the 64-bit form too.
  EXPECT_EQ(u8("18446744073709551617").toUInt64(), 1u);
  // errno is cleared first so that a value left by the overflowing parse shows up.
  errno = 0;
  (void)u8("99999999999999999999").toInt();
  EXPECT_EQ(errno, 0) << "toInt must not leave ERANGE behind";
}

TEST(String, FormatAndCaches) {
  EXPECT_STREQ(String::format("%d-%s", 42, "x").c_str(), "42-x");
  EXPECT_TRUE(String::format("%s", "").isEmpty());
  String s = u8("h\xC3\xA9");
  const char16_t* w = s.getUTF16();
  EXPECT_EQ(w[0], u'h');
  EXPECT_EQ(w[1], u'\u00E9');
  EXPECT_EQ(w[2], 0);
  EXPECT_EQ(s.getUTF16(), w) << "the conversion is kept until the value changes";
  const uint32_t* w32 = s.getUTF32();
  EXPECT_EQ(w32[1], 0xE9u);
  EXPECT_STREQ(s.getCodePageString(), "h\xC3\xA9");
  s = u8("other");
  EXPECT_EQ(s.getUTF16()[0], u'o');
  // The char16_t constructor counts code units up to the terminating zero.
  EXPECT_EQ(String(u"wide").getLength(), 4);
  EXPECT_STREQ(String("code page").c_str(), "code page");
}
