// Annotation text against djvused as the reading client: text our writer produces is accepted by
// set-ant and printed back as the same elements, and what djvused prints reads as the elements it holds.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "annotation/djv_annotation_syntax.h"
#include "annotation_test_util.h"
#include "command_oracle.h"
#include "orv_test_util.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::DjVu::AnnoParse::Element;
using Orvane::DjVu::AnnoParse::ElementArray;
using orv_test::describe;
using orv_test::shellQuote;
using orv_test::token;

namespace {

// A one-page DjVu file of a small white bitonal page, made by netpbm and cjb2.
class DjvusedPage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"pbmmake", "cjb2", "djvused"}) ASSERT_TRUE(orv_test::requireTool(tool));
    page_ = dir_.path() + "/page.djvu";
    orv_test::runOracle("pbmmake -white 40 30 > " + shellQuote(dir_.path() + "/page.pbm") + " && cjb2 " +
                        shellQuote(dir_.path() + "/page.pbm") + " " + shellQuote(page_));
  }

  // Stores `text` as the page's annotation with set-ant and returns what print-ant gives back.
  std::string storeAndPrint(const std::string& text) {
    const std::string file = dir_.path() + "/ant.txt";
    std::ofstream(file, std::ios::binary) << text;
    orv_test::runOracle("djvused -u " + shellQuote(page_) + " -e " + shellQuote("select 1; set-ant " + file) + " -s");
    return orv_test::runOracle("djvused -u " + shellQuote(page_) + " -e 'select 1; print-ant'");
  }

  orv_test::TempDir dir_;
  std::string page_;
};

AutoPtr<ElementArray> list(std::initializer_list<AutoPtr<Element>> items) {
  AutoPtr<ElementArray> l = ElementArray::create();
  for (const AutoPtr<Element>& e : items) l->getItems().add(e);
  return l;
}

AutoPtr<Element> sub(std::initializer_list<AutoPtr<Element>> items) { return AutoPtr<Element>(list(items)); }

TEST_F(DjvusedPage, AcceptsOurTextAndPrintsTheSameElements) {
  // Texts with every character our quoting handles that djvused prints unchanged: quotes,
  // backslashes, parentheses, blanks, UTF-8, the empty text, and bare tokens that need quotes.
  AutoPtr<ElementArray> all = list({
      sub({token("metadata"), sub({token("Author"), token("J. \"Q\" Public", true)}),
           sub({token("Title"), token("Caf\xC3\xA9 \xE2\x80\x94 (draft) \\ end\\", true)})}),
      sub({token("maparea"), sub({token("url"), token("http://example.com/a b?x=\"1\"", true), token("_top", true)}),
           token("", true), sub({token("rect"), token("10"), token("20"), token("30"), token("40")}),
           sub({token("hilite"), token("#FF0000")}), sub({token("opacity"), token("30")})}),
      sub({token("xyzzy"), token("two words"), token("(paren"), token("mid\"quote"), token("back\\slash"),
           token("\xE3\x80\x80wide"), token(""), sub({}), sub({sub({token("deep")})})}),
      sub({token("background"), token("#00ff7f")}),
  });
  std::string text;
  for (const AutoPtr<Element>& item : all->getItems()) text += orv_test::bytes(item->toString()) + "\n";

  const std::string printed = storeAndPrint(text);
  AutoPtr<ElementArray> back = _Orv_Internal_NS_::tokenizeAnno(printed.data(), printed.size());
  // The same texts and structure as written; tokens that needed quotes come back quoted, as from
  // our own reader.
  EXPECT_EQ(describe(back.get(), false), describe(all.get(), false)) << "written:\n" << text << "printed:\n" << printed;
  EXPECT_EQ(describe(back.get()), describe(_Orv_Internal_NS_::tokenizeAnno(text.data(), text.size()).get()));
}

TEST_F(DjvusedPage, PrintedTextReadsAsTheElementsItHolds) {
  const std::string text =
      "(maparea \"http://example.com/\"   \"tip \\\"q\\\"\"\n   (rect 10 20 30 40) (xor))\n"
      "(metadata (Title \"Caf\xC3\xA9\")\n (Author \"\\\\\\\\server\\\\share\"))\n"
      "(mode bw) (zoom d300)\n";
  const std::string printed = storeAndPrint(text);
  AutoPtr<ElementArray> back = _Orv_Internal_NS_::tokenizeAnno(printed.data(), printed.size());
  EXPECT_EQ(describe(back.get()),
            "[[<maparea> \"http://example.com/\" \"tip\\x20\\x22q\\x22\" [<rect> <10> <20> <30> <40>] [<xor>]] "
            "[<metadata> [<Title> \"Caf\\xC3\\xA9\"] [<Author> \"\\x5C\\x5Cserver\\x5Cshare\"]] "
            "[<mode> <bw>] [<zoom> <d300>]]")
      << printed;
}

}  // namespace
