// Print headers: the "phead"/"pfoot" and "print" text forms, their reading by the annotation, and
// the round trip of any text and font through both forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annotation/djv_annotation.h"
#include "annotation/djv_print_header.h"
#include "annotation_test_util.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::DjVu::PrintHeader;
using Orvane::DjVu::PrintHeaderEntry;
using namespace _Orv_Internal_NS_;
using orv_test::bytes;
using orv_test::fromBytes;

namespace {

// Either member is null when the text held no list for it.
struct HeaderPair {
  AutoPtr<PrintHeader> header;
  AutoPtr<PrintHeader> footer;
};

// Reads annotation text through the annotation parser, which reads print lists into its header
// and footer.
HeaderPair readBack(const std::string& text) {
  AutoPtr<Orvane::DjVu::Annotation> annotation = orv_test::annotationOf(text);
  return {annotation->printHeader, annotation->printFooter};
}

// The name picks the list words: "head" gives phead and print head lines, "foot" gives pfoot and
// print foot. A null header gives the empty string.
std::string textOf(const PrintHeader* header, const char* name) { return bytes(PrintHeaderImpl::toString(header, name)); }

// By default the entry has no font name and size 0.
void setEntry(PrintHeaderEntry& e, const std::string& text, const std::string& font = "", uint32_t size = 0) {
  e.text = fromBytes(text);
  e.fontName = fromBytes(font);
  e.fontSize = size;
}

TEST(PrintHeader, WritesListAndPrintLinesAndReadsThemBack) {
  AutoPtr<PrintHeader> header = PrintHeader::create();
  setEntry(header->getLeft(), "L");
  setEntry(header->getCenter(), "C", "Serif", 12);
  const std::string text = textOf(header.get(), "head");
  // Entries without a font go into one phead list as "position::text", and an entry with a font
  // gets its own print line with a font list. The empty right entry is written nowhere, and
  // reading back gives an equal header and no footer.
  EXPECT_EQ(text, "(phead \"left::L\")\n(print head center \"C\"  (font \"Serif\" 12))\n");
  const HeaderPair back = readBack(text);
  ASSERT_TRUE(back.header);
  EXPECT_TRUE(back.header->isIdenticalTo(header.get()));
  EXPECT_FALSE(back.footer);
}

// An entry counts only when it has text. A font of size 0 is dropped on writing, so x comes back
// with no font name and size 0.
TEST(PrintHeader, EmptyTextsWriteNothingAndFontsNeedASize) {
  AutoPtr<PrintHeader> footer = PrintHeader::create();
  setEntry(footer->getRight(), "", "Serif", 10);  // a font without text
  EXPECT_TRUE(footer->isEmpty());
  EXPECT_EQ(textOf(footer.get(), "foot"), "");
  EXPECT_EQ(textOf(nullptr, "foot"), "");

  setEntry(footer->getLeft(), "x", "Mono", 0);
  const std::string text = textOf(footer.get(), "foot");
  EXPECT_EQ(text, "(pfoot \"left::x\")\n");
  const HeaderPair back = readBack(text);
  ASSERT_TRUE(back.footer);
  EXPECT_EQ(bytes(back.footer->getLeft().text), "x");
  EXPECT_TRUE(back.footer->getLeft().fontName.isEmpty());
  EXPECT_EQ(back.footer->getLeft().fontSize, 0u);
}

TEST(PrintHeader, ReadsOnlyWellFormedItems) {
  struct Case {
    const char* what;
    std::string text;
    const char* left;
    bool hasHeader;
  };
  // Text is split at the first "::", so left::a::b keeps a::b, and bare tokens are read like
  // quoted ones. A phead list replaces the whole header, including what earlier print lines set,
  // while a print list adds one entry. Four items are not enough for a print list, and an unknown
  // position creates the header but sets nothing. A font list of two items leaves the font out but
  // keeps the text.
  const std::vector<Case> cases = {
      {"the text after the first ::", "(phead \"left::a::b\")", "a::b", true},
      {"items without :: or with another position are ignored", "(phead \"left\" \"top::t\" left::ok)", "ok", true},
      {"a phead list with no items replaces the header", "(print head left \"old\" ()) (phead)", "", true},
      {"a phead list replaces what print lines set before it", "(print head left \"p\" ()) (phead \"center::c\")", "",
       true},
      {"a print list adds to the header", "(phead \"center::c\") (print head left \"p\" ())", "p", true},
      {"a print list of four items is ignored", "(print head left \"t\")", "", false},
      {"a print list for neither head nor foot is ignored", "(print side left \"t\" ())", "", false},
      {"a print list with another position creates the header only", "(print head top \"t\" ())", "", true},
      {"a font item needs three items", "(print head left \"t\" (font \"F\"))", "t", true},
  };
  for (const Case& c : cases) {
    const HeaderPair back = readBack(c.text);
    EXPECT_EQ(bool(back.header), c.hasHeader) << c.what;
    if (back.header) {
      EXPECT_EQ(bytes(back.header->getLeft().text), c.left) << c.what;
    }
  }
  // The font size is read from its leading digits, so 14pt gives 14, and a font name may hold a
  // space.
  const HeaderPair font = readBack("(print foot right \"r\" (font \"Sans Bold\" 14pt))");
  ASSERT_TRUE(font.footer);
  EXPECT_EQ(bytes(font.footer->getRight().fontName), "Sans Bold");
  EXPECT_EQ(font.footer->getRight().fontSize, 14u);
}

// Any text and font name, with and without a font, reads back unchanged from the text form.
TEST(PrintHeader, TextsSurviveBothForms) {
  // The texts carry quotes, backslashes, runs of both, "::", a newline, UTF-8, an embedded NUL
  // kept by the length 8, and a trailing backslash. The font name adds a quote and a backslash.
  const std::vector<std::string> texts = {"say \"hi\"", "back\\slash", "\\\"", "\\\\\"\"\\", "a::b", "line\nbreak",
                                          "Caf\xC3\xA9 (p. 1)", std::string("nul\0byte", 8), "end\\"};
  for (const std::string& t : texts) {
    // Size 0 drops the font on writing, so only the texts are compared then. With size 9 or the
    // largest uint32, the whole header, font name included, must match.
    for (uint32_t size : {0u, 9u, 4294967295u}) {
      AutoPtr<PrintHeader> header = PrintHeader::create();
      setEntry(header->getLeft(), t, "F \"q\" \\", size);
      setEntry(header->getRight(), t + "2");
      const std::string text = textOf(header.get(), "foot");
      const HeaderPair back = readBack(text);
      ASSERT_TRUE(back.footer) << text;
      EXPECT_EQ(bytes(back.footer->getLeft().text), t) << text;
      EXPECT_EQ(bytes(back.footer->getRight().text), t + "2") << text;
      if (size) {
        EXPECT_TRUE(back.footer->isIdenticalTo(header.get())) << text;
      }
    }
  }
}

// The clone is compared, changed and cleared without touching the original. A font size change
// breaks identity, nothing is identical to null, and a cleared header equals a new one.
TEST(PrintHeader, CloneClearAndIdentity) {
  AutoPtr<PrintHeader> header = PrintHeader::create();
  setEntry(header->getCenter(), "c", "F", 3);
  AutoPtr<PrintHeader> copy = header->clone();
  EXPECT_TRUE(copy->isIdenticalTo(header.get()));
  copy->getCenter().fontSize = 4;
  EXPECT_FALSE(copy->isIdenticalTo(header.get()));
  EXPECT_FALSE(copy->isIdenticalTo(nullptr));
  copy->clear();
  EXPECT_TRUE(copy->isEmpty());
  EXPECT_TRUE(copy->isIdenticalTo(PrintHeader::create().get()));
  EXPECT_EQ(bytes(header->getCenter().text), "c");
}

}  // namespace
