// Annotation syntax: tokenizing, errors on broken and hostile text, the text form and its
// round trip for any bytes, escaping, and the colour and keyword conversions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "annotation/djv_annotation_syntax.h"
#include "annotation_test_util.h"
#include "djvu_test_util.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::DjVu::AnnoParse::Element;
using Orvane::DjVu::AnnoParse::ElementArray;
using namespace _Orv_Internal_NS_;
using orv_test::bytes;
using orv_test::describe;
using orv_test::fromBytes;

namespace {

// Passes the text's size along with its data, so a text built with embedded NUL bytes, as in the
// NUL cases below, reaches the tokenizer at its full length.
AutoPtr<ElementArray> tokenize(const std::string& text) { return tokenizeAnno(text.data(), text.size()); }

// Renders the tree as one string for table comparison: as the expected strings show, lists print
// in brackets, bare tokens in angle brackets, quoted tokens in double quotes, and other bytes as
// \xNN.
std::string parsed(const std::string& text) { return describe(tokenize(text).get()); }

// Only the throw matters: the tree is discarded, and the check needs both the errDataBroken code
// and this exact message.
void expectBroken(const std::string& text, const std::string& message) {
  orv_test::expectError([&] { tokenize(text); }, Orvane::errDataBroken, message);
}

// Gives `levels` open parentheses, one token and as many closing ones, so nested(3) is "(((x)))",
// three lists deep.
std::string nested(int levels) { return std::string(size_t(levels), '(') + "x" + std::string(size_t(levels), ')'); }

// Each row pairs a text with the tree it must yield; the first row shows that a ( directly after a
// token opens a nested list without any blank between them.
TEST(AnnotationSyntax, TokenizesListsTokensAndNestedLists) {
  struct Case {
    const char* what;
    std::string text;
    std::string elements;
  };
  const std::vector<Case> cases = {
      {"a nested list right after a token", "(foo abc(x))", "[[<foo> <abc> [<x>]]]"},
      {"text, quotes and stray ) between expressions are skipped", "words \" ) (mode bw) more ( a )\n",
       "[[<mode> <bw>] [<a>]]"},
      {"an empty text", "", "[]"},
      {"text without lists", "no lists here", "[]"},
      {"an empty list", "()", "[[]]"},
      {"a quoted token ends a plain one only at whitespace", "(a\"b \"c d\")", "[[<a\\x22b> \"c\\x20d\"]]"},
      {"a quoted token needs no blank before the next item", "(\"a\"b\"c\" \"\")", "[[\"a\" <b\\x22c\\x22> \"\"]]"},
      {"tabs, line breaks and other ASCII whitespace separate", "(a\tb\nc\rd\x0b" "e\x0c" "f)",
       "[[<a> <b> <c> <d> <e> <f>]]"},
      {"NUL bytes belong to tokens, bare and quoted", std::string("(a\0b \"c\0d\")", 11),
       "[[<a\\x00b> \"c\\x00d\"]]"},
  };
  // The row's description is streamed into the failure message so a failing row can be found in
  // the table.
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.elements) << c.what;
}

// Each row gives only the bytes between the quotes; the loop wraps them so the unescaped token is
// always the second item of a single list.
TEST(AnnotationSyntax, UnescapesQuotedTokensAndKeepsOtherBackslashes) {
  struct Case {
    const char* what;
    std::string between;  // the bytes between the quotes
    std::string text;
  };
  const std::vector<Case> cases = {
      {"escaped quotes", "a \\\"b\\\"", "a \"b\""},
      {"a doubled backslash", "c\\\\d", "c\\d"},
      {"a backslash before n stays", "\\n", "\\n"},
      {"octal digits are no escape", "\\101\\777\\400", "\\101\\777\\400"},
      {"hex digits are no escape", "\\x41\\xZZ\\x", "\\x41\\xZZ\\x"},
      {"a backslash before a multi-byte code point keeps it whole", "\\\xE2\x80\x83", "\\\xE2\x80\x83"},
      {"a doubled backslash before the closing quote", "end\\\\", "end\\"},
      {"parentheses and blanks inside quotes", "( ) ((", "( ) (("},
  };
  for (const Case& c : cases) {
    // For example, between "c\\\\d" (bytes c, backslash, backslash, d) builds (k "c\\d"), and the
    // token must read back as c, one backslash, d.
    const AutoPtr<ElementArray> all = tokenize("(k \"" + c.between + "\")");
    // These ASSERTs stop at the first wrong shape, so the [0] and [1] indexes below never run past
    // the arrays.
    ASSERT_EQ(all->getItems().getSize(), 1u) << c.what;
    const auto* list = dynamic_cast<const ElementArray*>(all->getItems()[0].get());
    ASSERT_NE(list, nullptr) << c.what;
    ASSERT_EQ(list->getItems().getSize(), 2u) << c.what;
    EXPECT_EQ(bytes(list->getItems()[1]->toString()), c.text) << c.what;
    // The quoted flag must survive unescaping, so that writing the token again puts the quotes
    // back.
    EXPECT_TRUE(list->getItems()[1]->isQuoted()) << c.what;
  }
}

// Every row ends before a list or quoted token closes; in the escaped-quote row the \" does not
// end the token, so the final ) falls inside the quotes.
TEST(AnnotationSyntax, RejectsTextEndingInsideAList) {
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"an unclosed list", "(foo", "No matching ')' found!"},
      {"a lone (", "(", "No matching ')' found!"},
      {"an unclosed nested list", "(a (b (c)", "No matching ')' found!"},
      {"an unclosed list after a complete one", "(a) (b", "No matching ')' found!"},
      {"an unterminated quoted token", "(foo \"bar", "No matching \" found!"},
      {"a quote as the last byte", "(foo \"", "No matching \" found!"},
      {"a backslash as the last byte", "(foo \"bar\\", "Malformed escape!"},
      {"an escaped closing quote", "(foo \"bar\\\")", "No matching \" found!"},
      {"a code point cut short by the end", "(foo \xE2\x80", "No matching \" found!"},
  };
  for (const Case& c : cases) {
    // Labels any failure raised inside expectBroken with the row it came from.
    SCOPED_TRACE(c.what);
    expectBroken(c.text, c.message);
  }
}

// parseAnno appends to a list the caller already owns and returns where reading stopped, so the
// test checks both what it adds and what it leaves behind.
TEST(AnnotationSyntax, ParseAnnoChecksItsStartAndLeavesTheListUnchangedOnFailure) {
  AutoPtr<ElementArray> list = ElementArray::create();
  list->getItems().add(orv_test::token("kept"));
  const std::string notOpen = "x)";
  // A text that does not begin with ( is refused before anything is read.
  orv_test::expectError([&] { parseAnno(list.get(), notOpen.data(), notOpen.data() + notOpen.size()); },
                        Orvane::errDataBroken, "The data does not start with '('!");
  // Here the complete items a, b and (c d) come before the unterminated quote, so the check at 117
  // shows they were not left in the list.
  const std::string broken = "(a b (c d) \"e";
  orv_test::expectError([&] { parseAnno(list.get(), broken.data(), broken.data() + broken.size()); },
                        Orvane::errDataBroken, "No matching \" found!");
  // Both failures leave only the item that was there before: nothing is appended unless the whole
  // list parses.
  EXPECT_EQ(describe(list.get()), "[<kept>]");

  const std::string good = "(a (b)) tail";
  // The parsed items go after "kept" in the same list rather than into a new sublist, and the
  // trailing text is not read.
  const char* after = parseAnno(list.get(), good.data(), good.data() + good.size());
  // "(a (b))" is 7 bytes, so the returned pointer is the blank before "tail".
  EXPECT_EQ(after, good.data() + 7);
  EXPECT_EQ(describe(list.get()), "[<kept> <a> [<b>]]");
}

TEST(AnnotationSyntax, WhitespaceSetSeparatesTokens) {
  // The 20 code points of the set, as UTF-8.
  const std::vector<std::string> separators = {
      "\t", "\n", "\x0b", "\x0c", "\r", " ", "\xC2\xA0", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\x8B", "\xE3\x80\x80"};
  // A single separator of the set between a and b must split them into two tokens.
  for (const std::string& s : separators) {
    // On failure the separator is printed through describe, which shows its bytes escaped.
    EXPECT_EQ(parsed("(a" + s + "b)"), "[[<a> <b>]]") << describe(orv_test::token(s).get());
  }
  // Neighbours of the set stay inside the token.
  const std::vector<std::string> others = {"\xC2\x85", "\xE2\x80\x8C", "\xE3\x80\x81", "\x1F", "\x0E"};
  for (const std::string& s : others) {
    // The expected tree is built with describe on the single token "a"+s+"b", so the check does
    // not depend on how each byte is escaped.
    EXPECT_EQ(parsed("(a" + s + "b)"), "[[" + describe(orv_test::token("a" + s + "b").get()) + "]]");
  }
}

// A lead byte with missing continuation bytes must not swallow a following ), quote or blank, and
// byte pairs named here as over-long forms of those characters are not taken as them.
TEST(AnnotationSyntax, InvalidUtf8NeverHidesADelimiter) {
  struct Case {
    const char* what;
    std::string text;
    std::string elements;
  };
  const std::vector<Case> cases = {
      {"a two-byte lead before )", "(a\xC3)", "[[<a\\xC3>]]"},
      {"a four-byte lead before the closing quote", "(\"\xF0\")", "[[\"\\xF0\"]]"},
      {"a three-byte lead before an escaped quote", "(\"\xE2\\\"x\")", "[[\"\\xE2\\x22x\"]]"},
      {"a lead before a blank", "(\xE3 b)", "[[<\\xE3> <b>]]"},
      {"stray continuation bytes", "(\x80\xBF \xFF\xFE)", "[[<\\x80\\xBF> <\\xFF\\xFE>]]"},
      {"a cut no-break space", "(a\xC2" "b)", "[[<a\\xC2b>]]"},
      {"an over-long quote inside quotes", "(\"a\xC0\xA2" "b\")", "[[\"a\\xC0\\xA2b\"]]"},
      {"an over-long backslash before the closing quote", "(\"a\xC1\x9C\")", "[[\"a\\xC1\\x9C\"]]"},
      {"over-long parentheses in a bare token", "(a\xC0\xA8\xC0\xA9" "b)", "[[<a\\xC0\\xA8\\xC0\\xA9b>]]"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.elements) << c.what;
}

TEST(AnnotationSyntax, BoundsNestingDepth) {
  // Exactly kMaxAnnoNesting levels still parse; the message below puts that bound at 256.
  EXPECT_EQ(tokenize(nested(kMaxAnnoNesting))->getItems().getSize(), 1u);
  const std::string message = "Annotation lists are nested deeper than 256 levels!";
  expectBroken(nested(kMaxAnnoNesting + 1), message);
  // A hostile text far deeper than any stack would allow fails the same way, at once.
  expectBroken(std::string(4 << 20, '('), message);
  // Deep lists side by side are fine: the bound is on depth, not on the count of lists.
  std::string wide = "(";
  // Each copy of nested(kMaxAnnoNesting - 1) sits inside the one outer list, so each reaches
  // exactly kMaxAnnoNesting levels and is allowed.
  for (int i = 0; i < 100; ++i) wide += nested(kMaxAnnoNesting - 1);
  wide += ")";
  // The outer list must hold all 100 deep lists, none lost or merged.
  EXPECT_EQ(dynamic_cast<const ElementArray*>(tokenize(wide)->getItems()[0].get())->getItems().getSize(), 100u);

  // The text form refuses a tree it could not read back.
  AutoPtr<ElementArray> root = ElementArray::create();
  // `at` walks down the chain and ends on the innermost list; the root plus kMaxAnnoNesting - 1
  // inner lists give kMaxAnnoNesting levels.
  ElementArray* at = root.get();
  for (int i = 1; i < kMaxAnnoNesting; ++i) {
    AutoPtr<ElementArray> inner = ElementArray::create();
    at->getItems().add(AutoPtr<Element>(inner));
    at = inner.get();
  }
  // A chain of empty lists kMaxAnnoNesting deep is written as that many ( and then that many ).
  EXPECT_EQ(bytes(root->toString()), std::string(kMaxAnnoNesting, '(') + std::string(kMaxAnnoNesting, ')'));
  // One more empty list makes kMaxAnnoNesting + 1 levels; writing then fails with errInvalidParam
  // but the same message the reader gives.
  at->getItems().add(AutoPtr<Element>(ElementArray::create()));
  orv_test::expectError([&] { root->toString(); }, Orvane::errInvalidParam, message);
}

// A token flagged quoted is always written in quotes; a bare token stays bare in the shown cases
// only when it has no blank, parenthesis, quote or listed space, and is not empty.
TEST(AnnotationSyntax, TextFormQuotesWhatTheReaderWouldSplit) {
  AutoPtr<ElementArray> list = ElementArray::create();
  auto& items = list->getItems();
  items.add(orv_test::token("metadata"));
  items.add(orv_test::token("plain", true));
  items.add(orv_test::token("a b"));
  items.add(orv_test::token("tab\there"));
  items.add(orv_test::token("(p)"));
  items.add(orv_test::token("say \"hi\" \\o/", true));
  items.add(orv_test::token(""));
  items.add(orv_test::token("line\nbreak"));
  items.add(orv_test::token("nb\xC2\xA0sp"));
  items.add(orv_test::token("ide\xE3\x80\x80o"));
  items.add(orv_test::token("mid\"quote"));
  items.add(orv_test::token("back\\slash"));
  AutoPtr<ElementArray> inner = ElementArray::create();
  inner->getItems().add(orv_test::token("x"));
  items.add(AutoPtr<Element>(inner));
  items.add(AutoPtr<Element>(ElementArray::create()));
  // Quotes and backslashes inside quotes are escaped, while a bare token keeps its backslash as
  // is, as back\slash shows.
  EXPECT_EQ(bytes(list->toString()),
            "(metadata \"plain\" \"a b\" \"tab\there\" \"(p)\" \"say \\\"hi\\\" \\\\o/\" \"\" \"line\nbreak\" "
            "\"nb\xC2\xA0sp\" \"ide\xE3\x80\x80o\" \"mid\\\"quote\" back\\slash (x) ())");
  EXPECT_EQ(bytes(inner->toString()), "(x)");
  // A token's own text form has neither the quotes nor the escapes the list form adds.
  EXPECT_EQ(bytes(items[5]->toString()), "say \"hi\" \\o/");  // a token's own text is unquoted
}

// Every byte sequence survives the text form: written, read back, the same texts and structure;
// a token written bare reads back bare.
TEST(AnnotationSyntax, TextFormRoundTripsEveryByte) {
  // A fixed seed makes every run repeat the same 3000 cases.
  std::mt19937 random(20261216);
  // Delimiters, escapes, whitespace and the bytes of the other tests; the explicit length 11 keeps
  // the trailing NUL in the string.
  const std::string specials = std::string("()\"\\ \t\n\r\x0b\x0c\0", 11) +
                              "\xC2\xA0\xE2\x80\x8B\xE3\x80\x80\xF0\xFF\x80\xC0\xC1\xA2\x9C";
  // Texts of 0 to 8 bytes: a quarter of the bytes are random, a quarter come from specials, and
  // half are a, b or c, so that tokens repeat letters.
  auto randomText = [&] {
    std::string s;
    const int n = int(random() % 9);
    for (int i = 0; i < n; ++i) {
      const uint32_t pick = random() % 4;
      if (pick == 0) s.push_back(char(random() % 256));
      else if (pick == 1) s.push_back(specials[random() % specials.size()]);
      else s.push_back(char('a' + random() % 3));
    }
    return s;
  };
  // Each round builds 0 to 4 items; about one in six is a sublist with one token, and each token
  // is quoted or bare at random.
  for (int round = 0; round < 3000; ++round) {
    AutoPtr<ElementArray> list = ElementArray::create();
    const int n = int(random() % 5);
    for (int i = 0; i < n; ++i) {
      if (random() % 6 == 0) {
        AutoPtr<ElementArray> inner = ElementArray::create();
        inner->getItems().add(Element::create(fromBytes(randomText()), random() % 2 == 0));
        list->getItems().add(AutoPtr<Element>(inner));
      } else {
        list->getItems().add(Element::create(fromBytes(randomText()), random() % 2 == 0));
      }
    }
    const String text = list->toString();
    AutoPtr<ElementArray> back;
    // A throw while reading back is turned into a test failure that shows the written text with
    // its bytes escaped.
    try {
      back = tokenizeAnno(text);
    } catch (const Orvane::Exception& e) {
      FAIL() << e.what() << " reading " << describe(orv_test::token(bytes(text)).get());
    }
    // The reader yields a top-level list holding the one list that was written.
    ASSERT_EQ(back->getItems().getSize(), 1u);
    const Element* again = back->getItems()[0].get();
    // Texts and nesting must match first; the quoted flags are checked after, by writing the tree
    // read back again.
    ASSERT_EQ(describe(again, false), describe(list.get(), false)) << describe(orv_test::token(bytes(text)).get());
    // Flags: a quoted token stays quoted; a bare one stays bare unless it needed quotes.
    EXPECT_EQ(bytes(again->toString()), bytes(text));
  }
}

TEST(AnnotationSyntax, EscapeAndUnescapeAreInverse) {
  // Escaping puts a backslash before each backslash and each quote.
  EXPECT_EQ(bytes(escapeAnnoText(fromBytes("a\\b\"c"))), "a\\\\b\\\"c");
  EXPECT_EQ(bytes(unescapeAnnoText(fromBytes("a\\\\b\\\"c"))), "a\\b\"c");
  // Pairs first turn into quotes, then backslash pairs into one; other backslashes stay.
  EXPECT_EQ(bytes(unescapeAnnoText(fromBytes("\\\\\"x\\y\\"))), "\\\"x\\y\\");
  // Strings of up to 11 bytes drawn from backslash, quote, a and NUL stress how the escapes sit
  // next to each other.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    const int n = int(random() % 12);
    for (int i = 0; i < n; ++i) s.push_back("\\\"a\0"[random() % 4]);
    EXPECT_EQ(bytes(unescapeAnnoText(escapeAnnoText(fromBytes(s)))), s);
  }
}

TEST(AnnotationSyntax, ConvertsColours) {
  // The six hex digits after # become 0xRRGGBB, in either case.
  EXPECT_EQ(convertColor(String("#FF0000")), 0xFF0000u);
  EXPECT_EQ(convertColor(String("#00ff7F")), 0x00FF7Fu);
  EXPECT_EQ(convertColor(String("#000000")), 0u);
  // Wrong length, a missing #, signs, blanks, a 0x prefix and non-hex digits are each refused, and
  // the message quotes the input.
  for (const char* bad : {"red", "#FF00", "", "#", "#FF00000", "FF00000", "#-00001", "#+FFFFF", "# 12345",
                          "#12345g", "#0x1234", "#GGGGGG"}) {
    orv_test::expectError([&] { convertColor(String(bad)); }, Orvane::errDataBroken,
                          std::string("Invalid Color \"") + bad + "\"!");
  }
  // The NUL is kept by building the string with an explicit length; it must not end the text
  // early.
  orv_test::expectError([&] { convertColor(fromBytes(std::string("#12\0" "456", 7))); }, Orvane::errDataBroken);
}

TEST(AnnotationSyntax, ConvertsKeywords) {
  // The table ends in nullptr, and a match returns its index, so "fore" gives 3.
  static const char* const kModes[] = {"none", "color", "bw", "fore", "back", nullptr};
  EXPECT_EQ(convertString(String("none"), kModes), 0);
  EXPECT_EQ(convertString(String("fore"), kModes), 3);
  EXPECT_EQ(convertString(String("back"), kModes), 4);
  // Matching is exact: a longer word, a change of case and the empty string all fail.
  orv_test::expectError([&] { convertString(String("foreground"), kModes); }, Orvane::errDataBroken,
                        "Invalid Data \"foreground\"!");
  orv_test::expectError([&] { convertString(String("Fore"), kModes); }, Orvane::errDataBroken,
                        "Invalid Data \"Fore\"!");
  orv_test::expectError([&] { convertString(String(""), kModes); }, Orvane::errDataBroken, "Invalid Data \"\"!");
  // A valid keyword before an embedded NUL must still be refused.
  orv_test::expectError([&] { convertString(fromBytes(std::string("bw\0x", 4)), kModes); }, Orvane::errDataBroken);
}

}  // namespace
