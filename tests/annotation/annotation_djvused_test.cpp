// Annotation text against djvused as the reading client: text our writer produces is accepted by
// set-ant and printed back as the same elements, and what djvused prints reads as the elements it
// holds. Pages written by pf-anno, ANTa and ANTz, against djvused, djvutoxml and ddjvu: their
// annotation text, metadata, areas and rotation; and the fixtures djvused wrote, read by us.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "annotation/djv_annotation.h"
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
using Orvane::DjVu::Annotation;
using Orvane::DjVu::PageInfo;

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

namespace {

std::string pfAnno() { return ORV_PF_ANNO; }
std::string data(const std::string& name) { return std::string(ORV_ANNOTATION_DATA) + "/" + name; }

// The AREA elements djvutoxml gives for a file, one per line.
std::string areasOf(const std::string& file) {
  const std::string xml = orv_test::runOracle("djvutoxml " + shellQuote(file));
  std::string out;
  for (size_t at = xml.find("<AREA "); at != std::string::npos; at = xml.find("<AREA ", at + 1)) {
    out += xml.substr(at, xml.find("/>", at) + 2 - at) + "\n";
  }
  return out;
}

class AnnotationDjvused : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"djvused", "djvutoxml", "ddjvu", "djvuextract", "pamflip"}) {
      ASSERT_TRUE(orv_test::requireTool(tool));
    }
  }

  // A page of pf-anno from `text`; its path.
  std::string page(const std::string& name, const std::string& text, const std::string& options) {
    const std::string ant = dir_.path() + "/" + name + ".txt";
    std::ofstream(ant, std::ios::binary) << text;
    const std::string out = dir_.path() + "/" + name + ".djvu";
    orv_test::runOracle(shellQuote(pfAnno()) + " page " + options + " " + shellQuote(ant) + " " + shellQuote(out));
    return out;
  }

  orv_test::TempDir dir_;
};

// Every shape, option and expression the annotation writes.
const char* const kEveryExpression =
    "(background #FF0000) (zoom d150) (mode bw) (align left bottom)\n"
    "(metadata (Author \"J. \\\"Q\\\" Public\") (Title \"Caf\xC3\xA9\"))\n"
    "(property \"x y\" \"1\")\n"
    "(phead \"left::L\" \"right::R\") (print foot center \"C\" (font \"Serif\" 12))\n"
    "(xyzzy \"two words\" (nested))\n"
    "(maparea \"#p2\" \"c\" (rect 10 20 30 40) (hilite #00FF00) (opacity 30) (border_avis) (shadow_out 3))\n"
    "(maparea (url \"http://x/\" \"_blank\") \"tip\" (oval 5 6 20 10) (border #0000FF))\n"
    "(maparea \"\" \"\" (poly 1 2 30 4 15 40) (xor))\n"
    "(maparea \"\" \"\" (line 0 0 10 10) (arrow) (width 3) (lineclr #123456))\n"
    "(maparea \"\" \"\" (text 50 60 20 10) (backclr #FFFF00) (textclr #112233) (pushpin))\n";

TEST_F(AnnotationDjvused, PeersReadWhatWeWriteInANTaAndANTz) {
  PageInfo info;
  info.width = 100;
  info.height = 200;
  const std::string ours = orv_test::bytes(orv_test::annotationOf(kEveryExpression, info)->toString(info));
  for (const char* options : {"100 200", "-z 100 200"}) {
    SCOPED_TRACE(options);
    const std::string file = page("every", kEveryExpression, options);
    EXPECT_EQ(orv_test::runOracle("djvused -u " + shellQuote(file) + " -e 'select 1; print-ant'"), ours + "\n");
    EXPECT_EQ(orv_test::runOracle(shellQuote(pfAnno()) + " print " + shellQuote(file)), ours);
    // djvused lists the metadata form only.
    EXPECT_EQ(orv_test::runOracle("djvused -u " + shellQuote(file) + " -e 'select 1; print-meta'"),
              "Author\t\"J. \\\"Q\\\" Public\"\nTitle\t\"Caf\xC3\xA9\"\n");
    // djvutoxml shows rectangles, ovals and polygons with their borders, highlight and visibility.
    EXPECT_EQ(areasOf(file),
              "<AREA coords=\"10,139,40,179\" shape=\"rect\" alt=\"c\" href=\"#p2\" target=\"_self\" "
              "highlight=\"#00FF00\" bordertype=\"shadowout\" bordercolor=\"#0000FF\" border=\"3\" "
              "visible=\"visible\" />\n"
              "<AREA coords=\"5,183,25,193\" shape=\"oval\" alt=\"tip\" href=\"http://x/\" target=\"_blank\" "
              "bordertype=\"solid\" bordercolor=\"#0000FF\" border=\"1\" />\n"
              "<AREA coords=\"1,197,30,195,15,159\" shape=\"poly\" alt=\"\" nohref=\"nohref\" target=\"_self\" "
              "bordertype=\"xor\" bordercolor=\"#0000FF\" border=\"1\" />\n");
  }
  EXPECT_NE(orv_test::runOracle("djvudump " + shellQuote(page("z", kEveryExpression, "-z 100 200"))).find("ANTz"),
            std::string::npos);
}

TEST_F(AnnotationDjvused, FixturesWrittenByDjvusedReadAsExpected) {
  struct Case {
    const char* file;
    std::string printed;  // our text of the page's annotation
  };
  const std::vector<Case> cases = {
      {"setant.djvu",
       "(mode bw)\n(metadata (Title \"Caf\xC3\xA9\\\\n\\\"quoted\\\"\"))\n"
       "(maparea \"#p2\" \"line one\\\\nline two \\\"q\\\" caf\xC3\xA9\" (rect 10 20 30 40) (xor))\n"},
      {"setmeta.djvu",
       "(mode color)\n(metadata (Author \"J. \\\"Q\\\" Public\") (Title \"Caf\xC3\xA9\\\\nnext\") "
       "(x \"y\\\\t\\\"1\\\"\"))\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(orv_test::runOracle(shellQuote(pfAnno()) + " print " + shellQuote(data(c.file))), c.printed);
    // The text we read from the ANTz is the one djvused prints.
    const std::string antz = dir_.path() + "/ant.bzz";
    orv_test::runOracle("djvuextract " + shellQuote(data(c.file)) + " ANTz=" + shellQuote(antz) + " 2>/dev/null");
    const std::string packed = orv_test::fileBytes(antz);
    AutoPtr<Orvane::MemoryStorage> in = Orvane::MemoryStorage::create(packed.data(), packed.size());
    AutoPtr<Orvane::DjVu::Chunk> chunk = Orvane::DjVu::Chunk::createFromStream(String(Orvane::Utf8Str("ANTz")), in.get());
    const Orvane::ByteArray text = _Orv_Internal_NS_::readAnnotationText(chunk.get());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.getBuffer()), text.getSize()) + "\n",
              orv_test::runOracle("djvused -u " + shellQuote(data(c.file)) + " -e 'select 1; print-ant'"));
  }
}

// Turning an annotation with its page: in memory, and as djvused, ddjvu and djvutoxml see it.
class AnnotationRotation : public AnnotationDjvused {};

TEST_F(AnnotationRotation, SetRotationTurnsAreasAndWritesFlagsPeersShow) {
  AutoPtr<Annotation> a =
      orv_test::annotationOf("(maparea \"\" \"\" (rect 10 20 30 40))", orv_test::pageInfo(100, 200, 1, 21));
  EXPECT_EQ(a->getRotation(), 0);
  a->setRotation(1);
  EXPECT_EQ(a->getPageInfo().minorVersion, 25u);
  EXPECT_EQ(a->getPageInfo().flags, 6u);
  EXPECT_EQ(a->getRotation(), 1);
  const std::vector<std::string> turned = {"(rect 10 20 30 40)", "(rect 140 10 40 30)", "(rect 60 140 30 40)",
                                           "(rect 20 60 40 30)"};
  const uint32_t flags[] = {1, 6, 2, 5};
  for (int32_t r : {2, 3, 0, 1, 3}) {
    a->setRotation(r);
    EXPECT_EQ(a->getPageInfo().flags, flags[r]);
    EXPECT_EQ(a->getRotation(), r);
    const std::string text = orv_test::bytes(a->toString(a->getPageInfo()));
    EXPECT_NE(text.find(turned[size_t(r)]), std::string::npos) << r << ": " << text;
  }
  // The bits above the rotation stay; an older version reads every flag as upright.
  AutoPtr<Annotation> high = orv_test::annotationOf("", orv_test::pageInfo(10, 10, 0xF9));
  EXPECT_EQ(high->getRotation(), 0);
  high->setRotation(3);
  EXPECT_EQ(high->getPageInfo().flags, 0xFDu);
  EXPECT_EQ(orv_test::annotationOf("", orv_test::pageInfo(10, 10, 6, 21))->getRotation(), 0);
}

// setRotation on an asymmetric page: the flags peers turn by, djvused's size, ddjvu's rendering
// turned as pamflip turns the page; and djvutoxml's areas of a turned 100x200 page.
TEST_F(AnnotationRotation, EveryPeerTurnsThePage) {
  const char* const kFlips[] = {"-null", "-r90", "-r180", "-r270"};
  const uint32_t kFlags[] = {1, 6, 2, 5};
  const char* const kAreas[] = {"10,139,40,179", "140,59,180,89", "60,19,90,59", "20,9,60,39"};
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    const std::string file = page("r" + std::to_string(r), "(maparea \"#p2\" \"c\" (rect 1 1 2 2))",
                                  "-r " + std::to_string(r) + " -s " + shellQuote(data("page16x8.sjbz")) + " 16 8");
    const std::string info = dir_.path() + "/info.bin";
    orv_test::runOracle("djvuextract " + shellQuote(file) + " INFO=" + shellQuote(info) + " 2>/dev/null");
    const std::string infoBytes = orv_test::fileBytes(info);
    ASSERT_EQ(infoBytes.size(), 10u);
    EXPECT_EQ(uint32_t(uint8_t(infoBytes[9])), kFlags[r]);
    EXPECT_EQ(orv_test::runOracle("djvused " + shellQuote(file) + " -e size"),
              std::string("width=16 height=8") + (r ? " rotation=" + std::to_string(r) : "") + "\n");
    const std::string rendered = dir_.path() + "/out.pbm";
    orv_test::runOracle("ddjvu -format=pbm " + shellQuote(file) + " " + shellQuote(rendered));
    EXPECT_EQ(orv_test::fileBytes(rendered),
              orv_test::runOracle(std::string("pamflip ") + kFlips[r] + " " + shellQuote(data("page16x8.pbm"))));

    const std::string tall = page("tall" + std::to_string(r), "(maparea \"#p2\" \"c\" (rect 10 20 30 40))",
                                  "-r " + std::to_string(r) + " 100 200");
    EXPECT_EQ(areasOf(tall), std::string("<AREA coords=\"") + kAreas[r] +
                                 "\" shape=\"rect\" alt=\"c\" href=\"#p2\" target=\"_self\" bordertype=\"none\" />\n");
  }
}

}  // namespace
