// Canonical component names: renames against a reserved tree and within the document, proposals
// and their limits, link kinds, links of outlines and map areas that follow, failures that change
// nothing; and a bundled document canonicalized by pf-anno, read back by djvused, djvudump and ddjvu.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "annotation/djv_annotation.h"
#include "bookmark/bookmark.h"
#include "chunkmanager/canonical_names.h"
#include "chunkmanager/djv_iff.h"
#include "command_oracle.h"
#include "djvu_test_util.h"
#include "orv_test_util.h"
#include "serialize_test_util.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::Bookmark;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::ChunkCollection;
using Orvane::DjVu::ChunkRedirector;
using Orvane::DjVu::RenameMap;
using orv_test::shellQuote;

namespace {

using orv_test::leaf;

String str(const std::string& s) { return orv_test::S(s); }
std::string bytes(const String& s) { return orv_test::text(s); }

AutoPtr<ChunkCollection> collection(const char* id, const std::string& name) {
  AutoPtr<ChunkCollection> c = ChunkCollection::create(String(Utf8Str(id)));
  c->setName(str(name));
  return c;
}

// The include name is what namesOf prints after '@' and what canonicalize renames.
AutoPtr<Chunk> redirector(Chunk* target, const std::string& includeName) {
  AutoPtr<ChunkRedirector> r = ChunkRedirector::create(target);
  r->setIncludeName(str(includeName));
  return AutoPtr<Chunk>(r.get());
}

// A 126x24 page named `name` with its INFO and the given children.
AutoPtr<Chunk> pageNamed(const std::string& name, std::initializer_list<AutoPtr<Chunk>> parts) {
  // The page comes with its INFO chunk, which namesOf lists as " INFO" after the page's name.
  AutoPtr<ChunkCollection> p = orv_test::page(126, 24);
  p->setName(str(name));
  for (const AutoPtr<Chunk>& part : parts) p->getChildren().add(part);
  return AutoPtr<Chunk>(p.get());
}

AutoPtr<Chunk> document(std::initializer_list<AutoPtr<Chunk>> children) {
  AutoPtr<Chunk> d = ChunkCollection::create(String(Utf8Str("DJVM")));
  for (const AutoPtr<Chunk>& child : children) d->getChildren().add(child);
  return d;
}

// "id:name" for every collection and "@include" for every redirector, in walk order.
std::string namesOf(Chunk* chunk) {
  std::string out;
  for (const AutoPtr<Chunk>& child : chunk->getChildren()) {
    // A redirector prints only " @" and its include name, and its target is not walked. Nameable
    // chunks print "id:name" and then their children.
    if (auto* r = dynamic_cast<ChunkRedirector*>(child.get())) {
      out += " @" + bytes(r->getIncludeName());
    } else if (auto* n = dynamic_cast<Orvane::DjVu::Nameable*>(child.get())) {
      out += " " + bytes(child->getId()) + ":" + bytes(n->getName()) + namesOf(child.get());
    } else {
      // Any other chunk prints its id only, for example " INFO" or " NAVM".
      out += " " + bytes(child->getId());
    }
  }
  return out;
}

// Builds an outline with top-level bookmarks only and returns it as a NAVM chunk, so a test can
// read back the links of a document's outline.
AutoPtr<Chunk> outline(std::initializer_list<std::pair<const char*, const char*>> links) {
  AutoPtr<Bookmark> root = Bookmark::create(String(), String());
  for (const auto& l : links) root->getChildren().add(Bookmark::create(String(Utf8Str(l.first)), String(Utf8Str(l.second))));
  return root->toNAVM();
}

std::string linksOf(Chunk* navm) {
  AutoPtr<Bookmark> root = Bookmark::createFromNAVM(navm);
  std::string out;
  for (const AutoPtr<Bookmark>& b : root->getChildren()) out += " " + bytes(b->getLink());
  return out;
}

AutoPtr<Chunk> antz(const std::string& text) { return _Orv_Internal_NS_::createAnnotationChunk(str(text), true); }

std::string textOf(Chunk* ant) {
  // These are the annotation's bytes without any parsing, so the tests compare them exactly.
  const Orvane::ByteArray text = _Orv_Internal_NS_::readAnnotationText(ant);
  return std::string(reinterpret_cast<const char*>(text.getBuffer()), text.getSize());
}

// Names already in the reserved tree are renamed: the guid name gets "-1" before ".iff", "chunk"
// with no extension gets "-1" appended, and free.djvu stays.
TEST(Canonicalize, RenamesNamesTakenByTheReservedTree) {
  const std::string guidName = "p0E1A5A43-3F1D-4C8E-9E0B-6C3C2D7A1B9A.iff";
  AutoPtr<Chunk> reserved = document({pageNamed(guidName, {})});
  AutoPtr<Chunk> doc = document({pageNamed(guidName, {}), pageNamed("chunk", {}), pageNamed("free.djvu", {})});
  AutoPtr<Chunk> reservedChunk = document({pageNamed("chunk", {})});
  // The reserved tree reuses the pages of two other documents, so names from several sources clash
  // at once.
  AutoPtr<Chunk> both = document({reserved->getChildren()[0], reservedChunk->getChildren()[0]});
  RenameMap map;
  doc->canonicalize(both.get(), &map, true, nullptr, nullptr);
  EXPECT_EQ(namesOf(doc.get()), " DJVU:p0E1A5A43-3F1D-4C8E-9E0B-6C3C2D7A1B9A-1.iff INFO DJVU:chunk-1 INFO DJVU:free.djvu INFO");
  // The map records exactly the two renames: old name to new name.
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(bytes(map[str("chunk")]), "chunk-1");

  // With the first proposal taken as well, the second one is used.
  AutoPtr<Chunk> doc2 = document({pageNamed(guidName, {})});
  // Because the "-1" name is reserved too, the next trial's "-2" is taken.
  AutoPtr<Chunk> taken = document({pageNamed(guidName, {}), pageNamed("p0E1A5A43-3F1D-4C8E-9E0B-6C3C2D7A1B9A-1.iff", {})});
  doc2->canonicalize(taken.get(), nullptr, true, nullptr, nullptr);
  EXPECT_EQ(namesOf(doc2.get()), " DJVU:p0E1A5A43-3F1D-4C8E-9E0B-6C3C2D7A1B9A-2.iff INFO");
}

TEST(Canonicalize, InternalClashesRenameTheNameEverywhere) {
  AutoPtr<Chunk> dict = leaf("Djbz", "shapes");
  AutoPtr<Chunk> doc = document({collection("DJVI", "dict0001.iff"), pageNamed("a.djvu", {redirector(dict.get(), "dict0001.iff")}),
                                 pageNamed("b.djvu", {redirector(dict.get(), "dict0001.iff")})});
  // With an empty reserved tree, only clashes inside the document matter: the DJVI named
  // dict0001.iff shares its name with the include name.
  doc->canonicalize(document({}).get(), nullptr, true, nullptr, nullptr);
  // The shared component is gone; both includes carry the one new name.
  EXPECT_EQ(namesOf(doc.get()), " DJVU:a.djvu INFO @dict0001-1.iff DJVU:b.djvu INFO @dict0001-1.iff");
}

TEST(Canonicalize, EmptyNamesAreNoNames) {
  // Redirectors have no include name until the serializer names them: two unnamed shared chunks
  // stay unnamed and the document still serializes, each getting a name of its own.
  AutoPtr<Chunk> first = leaf("Djbz", "one");
  AutoPtr<Chunk> second = leaf("Djbz", "two");
  AutoPtr<Chunk> doc = document({pageNamed("a.djvu", {redirector(first.get(), "")}), pageNamed("b.djvu", {redirector(second.get(), "")})});
  // The reserved tree also holds an empty page name and an empty include name; the expected output
  // shows that empty never counts as a clash.
  AutoPtr<Chunk> reserved = document({pageNamed("", {redirector(first.get(), "")})});
  doc->canonicalize(reserved.get(), nullptr, true, nullptr, nullptr);
  EXPECT_EQ(namesOf(doc.get()), " DJVU:a.djvu INFO @ DJVU:b.djvu INFO @");
  AutoPtr<Orvane::MemoryStorage> out = Orvane::MemoryStorage::create();
  // The serialized size must be above zero, showing that serialization works with the include
  // names still empty.
  Orvane::DjVu::IFF::serialize(out.get(), doc.get(), nullptr, nullptr, Orvane::DjVu::IFF::smBundled);
  EXPECT_GT(out->getSize(), 0u);
}

TEST(Canonicalize, ProposalsComeFromTheCallbackWithinALimit) {
  struct Proposals {
    std::vector<uint32_t> trials;
    std::string answer;  // empty: every proposal is taken
  } p;
  // The callback gets the old name and a trial number starting at 0. It returns the old name,
  // which is taken, unless answer is set; for "y.djvu" it gives the new name at trial 2.
  auto propose = [](void* user, const String& old, Chunk*, uint32_t trial) -> String {
    auto* self = static_cast<Proposals*>(user);
    self->trials.push_back(trial);
    if (self->answer == "<empty>") return String();
    return trial == 2 && !self->answer.empty() ? str(self->answer) : old;
  };
  AutoPtr<Chunk> reserved = document({pageNamed("x.djvu", {})});
  AutoPtr<Chunk> doc = document({pageNamed("x.djvu", {})});
  p.answer = "y.djvu";
  // The third argument is false here, so only names change. The trials 0, 1 and 2 show one
  // callback per attempt until a free name comes back.
  doc->canonicalize(reserved.get(), nullptr, false, propose, &p);
  EXPECT_EQ(namesOf(doc.get()), " DJVU:y.djvu INFO");
  EXPECT_EQ(p.trials, (std::vector<uint32_t>{0, 1, 2}));

  // A callback that keeps proposing taken names gives up after the limit; an empty proposal fails
  // at once. Neither changes the document or the caller's map.
  for (const char* answer : {"", "<empty>"}) {
    SCOPED_TRACE(answer);
    AutoPtr<Chunk> again = document({pageNamed("x.djvu", {})});
    // The map starts with an entry so the test can check that a failure neither adds to it nor
    // clears it.
    RenameMap map = {{str("kept"), str("kept-1")}};
    p.answer = answer;
    p.trials.clear();
    orv_test::expectError([&] { again->canonicalize(reserved.get(), &map, true, propose, &p); },
                          Orvane::errOperationFailed,
                          p.answer.empty() ? "checkNameDup(x.djvu): No free new name in 131072 trials"
                                           : "checkNameDup(x.djvu): Empty new name (trial #0)");
    // With answer "", every trial returns the taken name until kMaxNameTrials runs out; the empty
    // answer fails on the first call.
    EXPECT_EQ(p.trials.size(), p.answer.empty() ? _Orv_Internal_NS_::kMaxNameTrials : 1u);
    EXPECT_EQ(namesOf(again.get()), " DJVU:x.djvu INFO");
    EXPECT_EQ(map.size(), 1u);
  }
  // A null reserved tree is rejected as an invalid parameter.
  orv_test::expectError([&] { doc->canonicalize(nullptr, nullptr, true, nullptr, nullptr); }, Orvane::errInvalidParam);
}

TEST(Canonicalize, LinkKinds) {
  struct Case {
    const char* link;
    int32_t kind;
  };
  // Per the cases: kind 0 is an empty link and kind 1 has no leading '#'. Kind 2 is '#', an
  // optional sign and one to five digits not starting with 0. Kind 3 is any other '#' link, such
  // as "#0", "#123456", "#2.iff" or "# 2".
  const std::vector<Case> cases = {
      {"", 0},         {"http://x/#2", 1}, {"2", 1},          {"#2", 2},       {"#+1", 2},       {"#-1", 2},
      {"#12345", 2},   {"#123456", 3},     {"#0", 3},         {"#-0", 3},      {"#00", 3},       {"#2.iff", 3},
      {"#2a", 3},      {"#", 3},           {"#+", 3},         {"# 2", 3},      {"#dict0001.iff", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(_Orv_Internal_NS_::getLinkKind(str(c.link)), c.kind) << c.link;

  RenameMap map = {{str("dict0001.iff"), str("dict0001-1.iff")}, {str("2.iff"), str("3.iff")}};
  struct Rewrite {
    const char* link;
    const char* after;
  };
  const std::vector<Rewrite> rewrites = {
      {"#dict0001.iff", "#dict0001-1.iff"}, {"#file://C:/docs/dict0001.iff", "#dict0001-1.iff"},
      {"#file://C:/docs/other.iff", "#file://C:/docs/other.iff"}, {"#2.iff", "#3.iff"}, {"#3", "#3"},
      {"dict0001.iff", "dict0001.iff"},
  };
  for (const Rewrite& r : rewrites) {
    String link = str(r.link);
    // The return value is true exactly when the link's text changed.
    EXPECT_EQ(_Orv_Internal_NS_::rewriteLink(map, link), std::string(r.link) != r.after) << r.link;
    EXPECT_EQ(bytes(link), r.after);
  }
}

TEST(Canonicalize, LinksFollowAndAnnotationTextStaysByteForByte) {
  // A peer's text: its own spacing, escapes and options that our writer would not give back.
  const std::string text =
      "(mode bw)  (junk \"a\\nb\")\n"
      "(maparea \"#dict0001.iff\" \"tip\" (rect 1 2 3 4) (opacity 30) (hilite #FF0000))\n"
      "(maparea (url #file://C:/docs/dict0001.iff \"_top\") \"t\" (text 1 2 3 4) (border_avis))\n"
      "(maparea \"#3\" \"\" (rect 0 0 1 1)) (maparea \"#other.djvu\" x)";
  // Besides the renamed maparea links, only the url link differs: its path is dropped and the new
  // name is quoted. Spacing, escapes and the unrenamed "#3" and "#other.djvu" links stay as they
  // were.
  const std::string renamed =
      "(mode bw)  (junk \"a\\nb\")\n"
      "(maparea \"#dict0001-1.iff\" \"tip\" (rect 1 2 3 4) (opacity 30) (hilite #FF0000))\n"
      "(maparea (url \"#dict0001-1.iff\" \"_top\") \"t\" (text 1 2 3 4) (border_avis))\n"
      "(maparea \"#3\" \"\" (rect 0 0 1 1)) (maparea \"#other.djvu\" x)";
  // The same document is canonicalized with and without link rewriting to show that names change
  // either way.
  for (bool rewriteLinks : {true, false}) {
    SCOPED_TRACE(rewriteLinks);
    AutoPtr<Chunk> dict = leaf("Djbz", "shapes");
    // This annotation is reached only through a redirector, so the test can check that shared data
    // is not touched.
    AutoPtr<Chunk> shared = antz("(maparea \"#dict0001.iff\" \"\" (rect 0 0 1 1))");
    AutoPtr<Chunk> doc = document({outline({{"d", "#dict0001.iff"}, {"p", "#3"}, {"w", "http://x/"}}),
                                   pageNamed("a.djvu", {redirector(dict.get(), "dict0001.iff"), leaf("ANTa", text),
                                                        redirector(shared.get(), "anno0001.iff")}),
                                   pageNamed("b.djvu", {leaf("ANTz", "")})});
    // The empty ANTz is replaced with an annotation that holds no link, so it should come back
    // unchanged.
    doc->getChildren()[2]->getChildren()[1] = antz("(mode fore)");
    // The reserved tree takes dict0001.iff, so the dictionary's include name becomes
    // dict0001-1.iff in both runs.
    AutoPtr<Chunk> reserved = document({pageNamed("r.djvu", {redirector(dict.get(), "dict0001.iff")})});
    doc->canonicalize(reserved.get(), nullptr, rewriteLinks, nullptr, nullptr);
    Chunk* page = doc->getChildren()[1].get();
    // The page's ANTa shows up as ANTz when links are rewritten, since the changed text is stored
    // again. Without rewriting, the chunk keeps its original id.
    EXPECT_EQ(namesOf(doc.get()), " NAVM DJVU:a.djvu INFO @dict0001-1.iff " + std::string(rewriteLinks ? "ANTz" : "ANTa") +
                                      " @anno0001.iff DJVU:b.djvu INFO ANTz");
    EXPECT_EQ(linksOf(doc->getChildren()[0].get()), rewriteLinks ? " #dict0001-1.iff #3 http://x/" : " #dict0001.iff #3 http://x/");
    EXPECT_EQ(textOf(page->getChildren()[2].get()), rewriteLinks ? renamed : text);
    // Shared annotations and annotations without a changed link are left as they are.
    EXPECT_EQ(page->getChildren()[3]->getData(), shared->getData());
    EXPECT_EQ(textOf(doc->getChildren()[2]->getChildren()[1].get()), "(mode fore)");
  }
}

TEST(Canonicalize, ABrokenOutlineOrAnnotationChangesNothing) {
  struct Case {
    const char* what;
    AutoPtr<Chunk> broken;  // put into page a.djvu, or at the document's end for an outline
    bool outline;
  };
  const std::vector<Case> cases = {
      {"an ANTz that is no BZZ", leaf("ANTz", "not bzz"), false},
      {"an ANTa of broken syntax", leaf("ANTa", "(maparea \"#dict0001.iff"), false},
      {"a NAVM that is no BZZ", leaf("NAVM", "not bzz"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AutoPtr<Chunk> dict = leaf("Djbz", "shapes");
    AutoPtr<Chunk> doc = document({collection("DJVI", "dict0001.iff"), pageNamed("a.djvu", {redirector(dict.get(), "dict0001.iff")})});
    (c.outline ? doc : doc->getChildren()[1])->getChildren().add(c.broken);
    AutoPtr<Chunk> reserved = document({pageNamed("a.djvu", {redirector(dict.get(), "dict0001.iff")})});
    const std::string before = namesOf(doc.get());
    RenameMap map;
    // Rewriting has to read the broken chunk and throws. The names checked next show that the
    // renames already planned are not applied.
    EXPECT_THROW(doc->canonicalize(reserved.get(), &map, true, nullptr, nullptr), Orvane::Exception);
    EXPECT_EQ(namesOf(doc.get()), before);
    EXPECT_TRUE(map.empty());
    // Names alone still work.
    doc->canonicalize(reserved.get(), &map, false, nullptr, nullptr);
    EXPECT_EQ(map.size(), 2u);
  }
}

// A bundled document of pf-mkdoc with a shared dictionary, given an outline and an annotation by
// djvused, canonicalized by pf-anno against a document that holds its names.
TEST(CanonicalizeDjvused, NamesAreUniqueIncludesAndLinksFollowPagesRenderTheSame) {
  for (const char* tool : {"djvused", "djvudump", "ddjvu"}) ASSERT_TRUE(orv_test::requireTool(tool));
  orv_test::TempDir dir;
  auto path = [&](const std::string& name) { return dir.path() + "/" + name; };
  // Builds a bundled document with pf-mkdoc from the shared dictionary and two pages named
  // one.djvu and secondName.
  auto mkdoc = [&](const std::string& out, const std::string& secondName) {
    orv_test::runOracle(shellQuote(ORV_PF_MKDOC) + " -D " + shellQuote(orv_test::fixture("shared.djbz")) + " " +
                        shellQuote(path(out)) + " " + shellQuote("126,24," + orv_test::fixture("one.sjbz") + ",one.djvu") +
                        " " + shellQuote("126,24," + orv_test::fixture("two.sjbz") + "," + secondName));
  };
  mkdoc("doc.djvu", "two.djvu");
  mkdoc("reserved.djvu", "one-1.djvu");  // one.djvu, its first proposal and dict0001.iff are taken
  // The outline covers each link kind: pages by name, the dictionary component, a page number and
  // a web address.
  std::ofstream(path("outline.txt")) << "(bookmarks (\"One\" \"#one.djvu\" (\"Dict\" \"#dict0001.iff\")) "
                                        "(\"Two\" \"#two.djvu\") (\"Page\" \"#2\") (\"Web\" \"http://example.com/\"))\n";
  const std::string ant =
      "(mode bw) (junk \"a\\nb\")\n"
      "(maparea \"#two.djvu\" \"to two\" (rect 1 2 3 4) (opacity 30) (hilite #FF0000))\n"
      "(maparea (url \"#file://C:/x/one.djvu\" \"_top\") \"self\" (text 1 2 3 4) (border_avis))\n"
      "(maparea \"#2\" \"\" (rect 0 0 1 1))\n";
  std::ofstream(path("ant.txt")) << ant;
  // Passing -s makes djvused save the outline and page 1's annotation back into doc.djvu.
  orv_test::runOracle("djvused " + shellQuote(path("doc.djvu")) + " -e " +
                      shellQuote("set-outline " + path("outline.txt") + "; select 1; set-ant " + path("ant.txt")) + " -s");
  auto printed = [&](const std::string& file, const std::string& commands) {
    return orv_test::runOracle("djvused -u " + shellQuote(path(file)) + " -e " + shellQuote(commands));
  };
  const std::string before = printed("doc.djvu", "select 1; print-ant");
  // This confirms that djvused kept the annotation text exactly, apart from a trailing newline,
  // before canonicalization runs.
  ASSERT_EQ(before, ant + "\n");

  orv_test::runOracle(shellQuote(ORV_PF_ANNO) + " canon " + shellQuote(path("reserved.djvu")) + " " +
                      shellQuote(path("doc.djvu")) + " " + shellQuote(path("out.djvu")));
  const std::string listing = printed("out.djvu", "ls");
  for (const char* name : {"dict0001-1.iff", "one-2.djvu", "two.djvu"}) EXPECT_NE(listing.find(name), std::string::npos) << listing;
  // The leading space makes a name count only where it starts after a space in the listing.
  for (const char* name : {" dict0001.iff", " one.djvu", " one-1.djvu"}) EXPECT_EQ(listing.find(name), std::string::npos) << listing;
  // Both pages include the renamed dictionary, and render as the pages they were made from.
  const std::string dump = orv_test::runOracle("djvudump " + shellQuote(path("out.djvu")));
  size_t includes = 0;
  // Counts every include of the renamed dictionary in djvudump's output; one per page gives 2.
  for (size_t at = dump.find("--> {dict0001-1.iff}"); at != std::string::npos; at = dump.find("--> {dict0001-1.iff}", at + 1)) ++includes;
  EXPECT_EQ(includes, 2u) << dump;
  orv_test::expectRendersAs(path("out.djvu"), 1, orv_test::fixture("one.pbm"), dir.path());
  orv_test::expectRendersAs(path("out.djvu"), 2, orv_test::fixture("two.pbm"), dir.path());
  const std::string links = printed("out.djvu", "print-outline");
  for (const char* link : {"\"#one-2.djvu\"", "\"#dict0001-1.iff\"", "\"#two.djvu\"", "\"#2\"", "\"http://example.com/\""}) {
    EXPECT_NE(links.find(link), std::string::npos) << links;
  }
  std::string expected = before;
  const std::string old = "\"#file://C:/x/one.djvu\"";
  // Only the file link to one.djvu changes, to "#one-2.djvu". The links "#two.djvu" and "#2" point
  // at names that were not renamed.
  expected.replace(expected.find(old), old.size(), "\"#one-2.djvu\"");
  EXPECT_EQ(printed("out.djvu", "select 1; print-ant"), expected);

  // Names only: the links stay as they were.
  orv_test::runOracle(shellQuote(ORV_PF_ANNO) + " canon -n " + shellQuote(path("reserved.djvu")) + " " +
                      shellQuote(path("doc.djvu")) + " " + shellQuote(path("names.djvu")));
  // With -n the components are still renamed, but the annotation and the outline keep their old
  // links.
  EXPECT_NE(printed("names.djvu", "ls").find("one-2.djvu"), std::string::npos);
  EXPECT_EQ(printed("names.djvu", "select 1; print-ant"), before);
  EXPECT_NE(printed("names.djvu", "print-outline").find("\"#one.djvu\""), std::string::npos);

  // A failure leaves no output.
  std::string message;
  // A reserved file that does not exist gives exit status 1 and a message that names it.
  EXPECT_EQ(orv_test::runStatus(shellQuote(ORV_PF_ANNO) + " canon " + shellQuote(path("missing.djvu")) + " " +
                                    shellQuote(path("doc.djvu")) + " " + shellQuote(path("fail.djvu")),
                                &message),
            1);
  EXPECT_NE(message.find("missing.djvu"), std::string::npos) << message;
  // No output file may be created when the command fails.
  EXPECT_FALSE(std::ifstream(path("fail.djvu")).good());
}

}  // namespace
