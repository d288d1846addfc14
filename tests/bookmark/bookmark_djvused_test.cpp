// Outlines exchanged with djvused: the outline of a bundled document holding our NAVM chunk is
// what djvused prints, and the NAVM chunk djvused writes for an outline reads back as that outline
// (its payload byte for byte what we write for it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../chunkmanager/multipage_test_util.h"
#include "bookmark_test_util.h"

using namespace Orvane;
using namespace Orvane::DjVu;
using orv_test::Bytes;
using orv_test::Node;

namespace {

// The expected outline, with a root Node whose title and link are empty standing for the outline
// root.
struct OutlineCase {
  const char* name;
  Node root;
};

// 40 chapters of 1 + 10 × (1 + 5) = 61 bookmarks make 2440. The wide node adds 256 and the
// appendices add 300, for 2996 bookmarks in all. Chapter links alternate between "#2" and "#1".
Node manyEntries() {
  Node root;
  for (int i = 1; i <= 40; ++i) {
    Node chapter{"Chapter " + std::to_string(i), "#" + std::to_string(i % 2 + 1), {}};
    for (int j = 1; j <= 10; ++j) {
      Node section{"Section " + std::to_string(i) + "." + std::to_string(j), "#p0001.djvu", {}};
      for (int k = 1; k <= 5; ++k) section.children.push_back(Node{"Item " + std::to_string(k), "#2", {}});
      chapter.children.push_back(section);
    }
    root.children.push_back(chapter);
  }
  Node wide{"255 children", "#1", {}};
  // 255 is the largest child count that encodes, as the ChildCountLimit test shows.
  for (int i = 0; i < 255; ++i) wide.children.push_back(Node{"c" + std::to_string(i), "", {}});
  root.children.push_back(wide);
  // More top-level bookmarks than a child count holds: the root has none.
  for (int i = 0; i < 300; ++i) root.children.push_back(Node{"Appendix " + std::to_string(i), "#2", {}});
  return root;
}

// The cases cover nesting, multi-byte UTF-8, quotes and backslashes that djvused's outline syntax
// must escape, empty titles and links, the longest texts written, and a large outline. Each case
// is used both ways.
std::vector<OutlineCase> outlineCases() {
  return {
      {"nested outline",
       Node{"",
            "",
            {Node{"Part I",
                  "#1",
                  {Node{"Chapter 1", "#1", {Node{"Section 1.1", "#2", {}}}}, Node{"Chapter 2", "#2", {}}}},
             Node{"Part II", "http://example.org/doc?page=2&x=y", {}}}}},
      {"non-ASCII and quoted titles", Node{"",
                                           "",
                                           {Node{"Gr\xC3\xBC\xC3\x9F"
                                                 "e \xE2\x82\xAC",
                                                 "#1",
                                                 {}},
                                            Node{"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x93\x96", "#2", {}},
                                            Node{"say \"hi\" (a\\b)", "http://example.org/\xC3\xA9t\xC3\xA9", {}}}}},
      {"empty titles and links", Node{"",
                                      "",
                                      {Node{"", "", {}}, Node{"", "#2", {}}, Node{"No link", "", {}},
                                       Node{"", "", {Node{"under empty", "#1", {}}}}}}},
      {"a title and a link of 65535 bytes, the longest written",
       Node{"",
            "",
            {Node{std::string(kMaxBookmarkTextLength, 'L'), "#" + std::string(kMaxBookmarkTextLength - 1, 'p'), {}}}}},
      {"many entries", manyEntries()},
  };
}

// A two-page bundled document without an outline, written at `path`.
void writeDocument(const std::string& path, Chunk* navm) {
  // The NAVM chunk is placed first among the document's children, before the document is written
  // as a bundled file.
  AutoPtr<ChunkCollection> doc = orv_test::sharedDocument();
  if (navm) {
    doc->getChildren().insert(0);
    doc->getChildren()[0] = navm;
  }
  orv_test::serializeToFile(path, doc.get(), IFF::smBundled);
}

// The NAVM chunk of a bundled document file (null when it has none).
AutoPtr<Chunk> navmOf(const Bytes& file) {
  // Chunks are scanned from offset 16, past the "AT&T" magic and the "FORM" header with its length
  // and "DJVM" type. A chunk's payload starts 8 bytes after its position, past its id and length.
  for (const orv_test::ChunkAt& c : orv_test::chunksIn(file, 16, file.size())) {
    if (c.id == "NAVM")
      return orv_test::leaf("NAVM", Bytes(file.begin() + long(c.pos) + 8, file.begin() + long(c.pos + 8 + c.size)));
  }
  return AutoPtr<Chunk>();
}

}  // namespace

// Our NAVM goes into a document, djvused prints its outline, and the printed text parsed back must
// equal the tree we started from.
TEST(BookmarkDjvused, PrintsTheOutlineWeWrite) {
  orv_test::TempDir dir;
  for (const OutlineCase& c : outlineCases()) {
    SCOPED_TRACE(c.name);
    AutoPtr<Bookmark> root = orv_test::toBookmark(c.root);
    const std::string path = dir.path() + "/ours.djvu";
    writeDocument(path, root->toNAVM().get());
    const std::string printed = orv_test::oracle("djvused -u " + orv_test::quote(path) + " -e print-outline");
    EXPECT_EQ(orv_test::OutlineText::parse(printed), c.root);
  }
}

// djvused sets the outline from a text file and saves the document in place. Its NAVM must read
// back as the same tree, and the decompressed payload must match what we encode for that tree.
TEST(BookmarkDjvused, ReadsTheOutlineDjvusedWrites) {
  orv_test::TempDir dir;
  const std::string plain = dir.path() + "/plain.djvu";
  writeDocument(plain, nullptr);
  const Bytes plainBytes = orv_test::readFile(plain);
  for (const OutlineCase& c : outlineCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/theirs.djvu";
    const std::string outline = dir.path() + "/outline.txt";
    // The outline-free bytes are rewritten each time, so djvused always edits a document without
    // an earlier outline.
    orv_test::writeFile(path, plainBytes);
    const std::string text = orv_test::OutlineText::print(c.root);
    orv_test::writeFile(outline, Bytes(text.begin(), text.end()));
    orv_test::oracle("djvused " + orv_test::quote(path) + " -e " + orv_test::quote("set-outline " + outline) + " -s");
    AutoPtr<Chunk> navm = navmOf(orv_test::readFile(path));
    ASSERT_TRUE(navm) << "djvused wrote no NAVM chunk";
    AutoPtr<Bookmark> root = Bookmark::createFromNAVM(navm.get());
    EXPECT_EQ(orv_test::toNode(root.get()), c.root);
    EXPECT_EQ(orv_test::unbzz(orv_test::payloadOf(navm.get())), orv_test::encodeToBytes(root.get()))
        << "the payload djvused writes is the one we write for the same outline";
  }
}
