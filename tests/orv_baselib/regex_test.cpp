// RegEx, Region, RegExMatcher and String::split over Oniguruma.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orv_error.h"
#include "orv_memory.h"
#include "orv_regex.h"

using namespace Orvane;

namespace {

// Builds a RegEx from a C string, passing its byte length from strlen, so a pattern is read only
// up to its first NUL.
AutoPtr<RegEx> compile(const char* pattern) { return RegEx::create(pattern, static_cast<int32_t>(strlen(pattern))); }

// Copies each split piece into a std::string so that EXPECT_EQ can compare the whole result with a
// table row and print both on a mismatch.
std::vector<std::string> pieces(const SimpleArray<String>& a) {
  std::vector<std::string> v;
  for (const String& s : a) v.emplace_back(s.c_str());
  return v;
}

}  // namespace

// An unbalanced "(" is refused while compiling: the exception carries errInitializationFailed, and
// its text includes the regex library's own message.
TEST(RegEx, UnbalancedPatternThrowsWithTheLibraryText) {
  try {
    compile("(");
    FAIL() << "compiled";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), errInitializationFailed);
    EXPECT_NE(std::strstr(e.what(), "end pattern with unmatched parenthesis"), nullptr) << e.what();
  }
}

// Region indices are byte offsets into the full text. Index 0 is the whole match and each capture
// group follows, so the two named groups give a count of 3. "abc=42" runs from 3 to 9, group 1
// "abc" has length 3 and group 2 is "42". With null bounds, the search range is the whole text up
// to strlen.
TEST(RegEx, SearchAndMatchWithTheirDefaults) {
  const AutoPtr<RegEx> re = compile("(?<key>[a-z]+)=(?<value>\\d+)");
  const char* text = "xx abc=42 def=7";
  AutoPtr<Region> r = re->search(text, nullptr, nullptr, nullptr);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->getCount(), 3);
  EXPECT_EQ(r->getBegin(0), 3);
  EXPECT_EQ(r->getEnd(0), 9);
  EXPECT_EQ(r->getLength(1), 3);
  EXPECT_EQ(std::string(r->getBeginPtr(2), r->getLength(2)), "42");
  EXPECT_EQ(r->getTextStart(), text);
  EXPECT_EQ(r->getTextEnd(), text + strlen(text));
  EXPECT_EQ(r->getSearchStart(), text);
  EXPECT_EQ(r->getSearchEnd(), text + strlen(text));
  // A start inside the text; the second pair is found.
  r = re->search(text, text + 4, nullptr, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->getBegin(0), 4);  // "bc=42"
  // From text+9, which is the blank, the search moves on to "def=7" at 10, so a start is where
  // scanning begins, not an anchor.
  r = re->search(text, text + 9, nullptr, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->getBegin(0), 10);
  // An end that cuts the text off.
  EXPECT_FALSE(re->search(text, nullptr, nullptr, text + 6));
  // match anchors at its position.
  EXPECT_FALSE(re->match(text, nullptr, nullptr));
  // The cut-off end text+6 lies on the '=', so "abc=42" cannot complete. Anchored at text, "xx" is
  // followed by a blank instead of '=', so match fails. Anchored at text+10 it takes "def=7" up to
  // 15, the text's length, and reports the given start as its search start.
  r = re->match(text, text + 10, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->getEnd(0), 15);
  EXPECT_EQ(r->getSearchStart(), text + 10);

  // Valid group indices are 0 to getCount()-1, here 0..2. Anything above or below, such as 3, -1
  // or 100, throws errInvalidParam from the range check named in the message.
  for (int32_t bad : {3, -1, 100}) {
    SCOPED_TRACE(bad);
    try {
      r->getBegin(bad);
      ADD_FAILURE() << "no throw";
    } catch (const Exception& e) {
      EXPECT_EQ(e.getErrorCode(), errInvalidParam);
      EXPECT_NE(std::strstr(e.what(), "Orvane::RegionImpl::check_range"), nullptr) << e.what();
    }
  }
  // The unary + turns each captureless lambda into a plain function pointer, so that both fit one
  // initializer list. A null text is refused by search and by match alike.
  for (auto call : {+[](RegEx* x) { x->search(nullptr, nullptr, nullptr, nullptr); },
                    +[](RegEx* x) { x->match(nullptr, nullptr, nullptr); }}) {
    try {
      call(re.get());
      ADD_FAILURE() << "null text accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.getErrorCode(), errInvalidParam);
    }
  }
}

// Unescaped blanks and everything from an unescaped # onward are ignored in patterns, so "a , b  #
// a comment" means "a,b" and does not match the spaced text. Escaping keeps a blank or # literal.
TEST(RegEx, ExtendedSyntaxDropsBlanksAndComments) {
  const AutoPtr<RegEx> re = compile("a , b  # a comment");
  EXPECT_TRUE(re->search("a,b", nullptr, nullptr, nullptr));
  EXPECT_FALSE(re->search("a , b", nullptr, nullptr, nullptr));
  EXPECT_TRUE(compile("a\\ \\#")->search("a #", nullptr, nullptr, nullptr));
}

// Each 'a' can be taken by either branch, and the final '!' makes every combination fail. The
// search therefore backtracks until the library's retry limit stops it, and that limit surfaces as
// errInternalError with the library's message.
TEST(RegEx, CatastrophicBacktrackingEndsAsInternalError) {
  const AutoPtr<RegEx> re = compile("^(a|a)*$");
  // 2^40 paths: without the retry limit the search would outlast the test's time-out.
  const std::string subject = std::string(40, 'a') + "!";
  try {
    re->search(subject.c_str(), nullptr, nullptr, nullptr);
    ADD_FAILURE() << "the search finished";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), errInternalError);
    EXPECT_NE(std::strstr(e.what(), "retry-limit-in-match over"), nullptr) << e.what();
  }
}

// search finds the first "X" at 1, and next goes on to the one at 3. Once next has returned false,
// it keeps returning false.
TEST(RegEx, MatcherWalksMatchesAndStopsOnARepeatedEmptyMatch) {
  RegExMatcher m(String("X"));
  ASSERT_TRUE(m.search(String("aXbXc")));
  EXPECT_EQ(m.getRegion()->getBegin(0), 1);
  ASSERT_TRUE(m.next());
  EXPECT_EQ(m.getRegion()->getBegin(0), 3);
  EXPECT_FALSE(m.next());
  EXPECT_FALSE(m.next());

  // "z*" matches the empty string at 0. After an empty match next returns false instead of
  // yielding further empty matches at later positions.
  RegExMatcher empty(String("z*"));
  ASSERT_TRUE(empty.search(String("abc")));
  EXPECT_EQ(empty.getRegion()->getLength(0), 0);
  EXPECT_STREQ(empty.group(0).c_str(), "");
  EXPECT_FALSE(empty.next());

  // Without a match, next stays false and group has no region to read, so it throws
  // errInvalidParam.
  RegExMatcher none(String("q"));
  EXPECT_FALSE(none.search(String("abc")));
  EXPECT_FALSE(none.next());
  try {
    none.group(0);
    ADD_FAILURE() << "group without a match";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), errInvalidParam);
  }
}

// With "(a)|(b)" on "b", group 1 takes no part: its begin is -1, its pointer is null and its
// length is 0. group returns "" for it, the same as for a group that matched empty, so only
// getBegin tells the two apart.
TEST(RegEx, GroupsThatTookNoPartAreEmpty) {
  RegExMatcher m(String("(a)|(b)"));
  ASSERT_TRUE(m.search(String("b")));
  ASSERT_EQ(m.getRegion()->getCount(), 3);
  EXPECT_EQ(m.getRegion()->getBegin(1), -1);
  EXPECT_EQ(m.getRegion()->getBeginPtr(1), nullptr);
  EXPECT_EQ(m.getRegion()->getLength(1), 0);
  EXPECT_STREQ(m.group(1).c_str(), "");
  EXPECT_STREQ(m.group(2).c_str(), "b");
  EXPECT_STREQ(m.group(0).c_str(), "b");
}

// The subject is a view whose NUL-terminated form exists only in a temporary value; the match
// must keep its own copy (ASan reports a use after free otherwise).
TEST(RegEx, MatchOutlivesTheSubjectItWasGiven) {
  RegExMatcher m(String("b+"));
  {
    // The literal is long enough for the String to keep its bytes in a heap buffer, which the
    // block frees on exit.
    String source(Utf8Str("xxabbbyyyy-and-more-text-so-the-buffer-is-on-the-heap"));
    ASSERT_TRUE(m.search(source.substring(2, 5)));  // "abbby": not NUL-terminated in place
  }
  // The source is gone by now, yet the group still reads "bbb". Offsets are relative to the
  // substring that was passed, so "b" begins at 1, not at 3 as in the source.
  EXPECT_STREQ(m.group(0).c_str(), "bbb");
  EXPECT_EQ(m.getRegion()->getBegin(0), 1);
  EXPECT_FALSE(m.next());
}

// Each thread compiles, runs and frees 1000 patterns, and seeds 1 and 2 keep their numbers apart.
// For example, seed 1 with i = 5 gives "(x1005)+y" against "x1005y". A failed search is reported
// through ADD_FAILURE from inside the thread.
TEST(RegEx, ThreadsCompileAndFreePatternsConcurrently) {
  auto work = [](int seed) {
    for (int i = 0; i < 1000; ++i) {
      const std::string pattern = "(x" + std::to_string(seed * 1000 + i) + ")+y";
      AutoPtr<RegEx> re = compile(pattern.c_str());
      const std::string subject = "x" + std::to_string(seed * 1000 + i) + "y";
      if (!re->search(subject.c_str(), nullptr, nullptr, nullptr)) ADD_FAILURE() << pattern;
    }
  };
  std::thread a(work, 1), b(work, 2);
  a.join();
  b.join();
}

// Each row gives a subject, a separator pattern and the skipEmpty flag. Adjacent, leading or
// trailing separators produce empty pieces unless skipEmpty drops them. A pattern such as ";\\s*"
// also consumes the blank after the semicolon, and multi-byte UTF-8 characters on either side of a
// separator come out whole.
TEST(Split, PiecesWithAndWithoutEmptyOnes) {
  const struct {
    const char* what;
    const char* subject;
    const char* pattern;
    bool skipEmpty;
    std::vector<std::string> expected;
  } cases[] = {
      {"empty pieces kept", "a,b,,c", ",", false, {"a", "b", "", "c"}},
      {"empty pieces dropped", "a,b,,c", ",", true, {"a", "b", "c"}},
      {"leading and trailing separators kept", ",a,", ",", false, {"", "a", ""}},
      {"leading and trailing separators dropped", ",a,", ",", true, {"a"}},
      {"a multi-byte separator", "one; two;three", ";\\s*", false, {"one", "two", "three"}},
      {"only separators, dropped", ",,", ",", true, {}},
      {"UTF-8 text around the separator", "\xC3\xA9|\xE2\x82\xAC", "\\|", false, {"\xC3\xA9", "\xE2\x82\xAC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimpleArray<String> out;
    // split returns true for every row, even "only separators, dropped", where a separator matched
    // but no piece is left.
    EXPECT_TRUE(String::split(String(Utf8Str(c.subject)), String(Utf8Str(c.pattern)), out, c.skipEmpty));
    EXPECT_EQ(pieces(out), c.expected);
  }
}

// When the separator never matches, split returns false and the output array is cleared of what it
// held before, including for an empty subject.
TEST(Split, NoMatchGivesFalseAndAnEmptyArray) {
  SimpleArray<String> out;
  out.add(String("left over"));
  EXPECT_FALSE(String::split(String("abc"), String(","), out, false));
  EXPECT_EQ(out.getSize(), 0u);
  EXPECT_FALSE(String::split(String(""), String(","), out, true));
  EXPECT_EQ(out.getSize(), 0u);
}
