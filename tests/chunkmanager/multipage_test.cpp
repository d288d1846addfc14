// Bundled and indirect documents: shared dictionaries as included components, the directory,
// bookmarks, and what djvudump, djvused and ddjvu read back.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../djvu_test_util.h"
#include "../orv_baselib/orv_test_util.h"
#include "multipage_test_util.h"

using Orvane::AutoPtr;
using Orvane::MemoryStorage;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::ChunkCollection;
using Orvane::DjVu::ChunkRedirector;
using orv_test::Bytes;
using orv_test::S;
namespace IFF = Orvane::DjVu::IFF;

namespace {

std::string nameOf(Chunk* collection) {
  // The cast reads the name the writer gives a page collection.
  return orv_test::text(dynamic_cast<Orvane::DjVu::Nameable*>(collection)->getName());
}

// `djvused -e 'n; ls'`: the page count, then per component its size and name.
struct Listing {
  int pages = -1;
  std::vector<std::pair<uint32_t, std::string>> components;
};

Listing listing(const std::string& path) {
  std::istringstream in(orv_test::oracle("djvused -e 'n; ls' " + orv_test::quote(path)));
  Listing l;
  in >> l.pages;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    // Only the last two words are used: the size second from the end and the name last. Lines with
    // fewer than three words are skipped.
    if (words.size() >= 3) l.components.emplace_back(uint32_t(std::stoul(words[words.size() - 2])), words.back());
  }
  return l;
}

// The "INCL" chunk naming `name`.
std::string incl(const std::string& name) {
  // Builds "INCL" and a 4-byte big-endian length whose upper three bytes are zero, so this only
  // holds for names under 256 bytes. "dict0001.iff" gives INCL 00 00 00 0C followed by the name.
  return std::string("INCL\0\0\0", 7) + char(name.size()) + name;
}

TEST(MultipageBundled, SharedDictionaryIsWrittenOnceAndIncludedByBothPages) {
  orv_test::TempDir dir;
  const std::string path = dir.path() + "/doc.djvu";
  AutoPtr<ChunkCollection> doc = orv_test::sharedDocument();
  std::vector<std::pair<size_t, size_t>> reports;
  {
    AutoPtr<Orvane::DiskStorage> out = Orvane::DiskStorage::create(S(path), Orvane::kAccessReadWrite, Orvane::kCreateAlways);
    // user is the &reports passed to serialize. Each call appends its (done, total) pair.
    auto record = [](void* user, size_t done, size_t total) {
      static_cast<std::vector<std::pair<size_t, size_t>>*>(user)->emplace_back(done, total);
    };
    // The block closes the storage before the file is read back.
    IFF::serialize(out.get(), doc.get(), record, &reports, IFF::smAuto);
  }
  // One report comes before the pages, then one after each page. The total is 2: the dictionary
  // component is not counted.
  EXPECT_EQ(reports, (std::vector<std::pair<size_t, size_t>>{{0, 2}, {1, 2}, {2, 2}}));

  const Bytes bytes = orv_test::readFile(path);
  ASSERT_TRUE(orv_test::bytesAt(bytes, 0, "AT&TFORM"));
  // The FORM size excludes the 12 bytes of "AT&TFORM" and the size field itself.
  EXPECT_EQ(orv_test::be32(bytes, 8), bytes.size() - 12);
  const orv_test::Directory d = orv_test::readDirectory(bytes);
  // 0x81 is the bundled flag byte. The indirect test below expects 0x01.
  EXPECT_EQ(d.flags, 0x81);
  // The dictionary is listed first because page one is the first to refer to it.
  const std::vector<std::string> names = {"dict0001.iff", nameOf(doc->getChildren()[0].get()),
                                          nameOf(doc->getChildren()[1].get())};
  EXPECT_EQ(d.names, names);
  // Type 0 marks the included dictionary and 1 a page.
  EXPECT_EQ(d.types, (std::vector<uint8_t>{0, 1, 1}));
  ASSERT_EQ(d.offsets.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    // Every component starts on an even offset.
    EXPECT_EQ(d.offsets[i] % 2, 0u);
    ASSERT_TRUE(orv_test::bytesAt(bytes, d.offsets[i], "FORM"));
    // The directory size adds the 8-byte FORM header to the FORM's own size field.
    EXPECT_EQ(d.sizes[i], 8 + orv_test::be32(bytes, d.offsets[i] + 4)) << "the component's real size";
    if (i > 0) {
      // FORM, size, "DJVU", the 18 bytes of INFO, then the INCL.
      EXPECT_TRUE(orv_test::bytesAt(bytes, d.offsets[i] + 30, incl("dict0001.iff")));
    }
  }
  // countOf counts every "Djbz" in the file, so 1 means the dictionary chunk was not copied into
  // either page.
  EXPECT_EQ(orv_test::countOf(bytes, "Djbz"), 1u) << "the dictionary is written once";

  const Listing l = listing(path);
  EXPECT_EQ(l.pages, 2);
  ASSERT_EQ(l.components.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // The sizes djvused reads must agree with the directory.
    EXPECT_EQ(l.components[i].first, d.sizes[i]);
    EXPECT_EQ(l.components[i].second, names[i]);
  }
  orv_test::expectRendersAs(path, 1, orv_test::fixture("one.pbm"), dir.path());
  orv_test::expectRendersAs(path, 2, orv_test::fixture("two.pbm"), dir.path());
}

TEST(MultipageBundled, IncludeNamesFollowTheFirstReference) {
  // Builds a 10x10 page holding one redirector per target, in the given order.
  auto named = [](const char* name, std::initializer_list<Chunk*> includes) {
    AutoPtr<ChunkCollection> p = orv_test::page(10, 10);
    for (Chunk* target : includes) p->getChildren().add(AutoPtr<Chunk>(ChunkRedirector::create(target).get()));
    p->setName(S(name));
    return AutoPtr<Chunk>(p.get());
  };
  AutoPtr<Chunk> d1 = orv_test::leaf("Djbz", "one"), d2 = orv_test::leaf("Djbz", "two");
  // empty has a zero-length payload, and none is built with no payload. In the third case they use
  // up dict0001 and dict0002, so d1 becomes dict0003.
  AutoPtr<Chunk> empty = orv_test::leaf("Djbz", ""), none = orv_test::leaf("Djbz", Bytes(), false);
  AutoPtr<Chunk> antz = orv_test::leaf("ANTz", "z"), anta = orv_test::leaf("ANTa", "a");
  AutoPtr<Chunk> own = orv_test::leaf("Djbz", "own");
  AutoPtr<ChunkRedirector> ownRedirector = ChunkRedirector::create(own.get());
  // A set include name replaces the generated one. Page p2, pointing at the same target, reuses
  // "shared.djbz".
  ownRedirector->setIncludeName(S("shared.djbz"));
  AutoPtr<ChunkCollection> ownPage = orv_test::page(10, 10);
  ownPage->getChildren().add(AutoPtr<Chunk>(ownRedirector.get()));
  ownPage->setName(S("p1"));

  struct Case {
    const char* what;
    std::vector<AutoPtr<Chunk>> pages;
    std::vector<std::string> names;
    std::vector<uint8_t> types;
    std::vector<std::string> pageIncludes;  // the INCL each page holds, "" for none
  };
  // Generated names count up in order of first reference, and each included component is listed
  // just before the page that first refers to it. ANTz and ANTa get anno names of type 3, and only
  // a page's first INCL is checked.
  const std::vector<Case> cases = {
      {"dictionaries of pages 1 and 3", {named("p1", {d1.get()}), named("p2", {}), named("p3", {d2.get()})},
       {"dict0001.iff", "p1", "p2", "dict0002.iff", "p3"}, {0, 1, 1, 0, 1},
       {"dict0001.iff", "", "dict0002.iff"}},
      {"a redirector's own include name", {AutoPtr<Chunk>(ownPage.get()), named("p2", {own.get()})},
       {"shared.djbz", "p1", "p2"}, {0, 1, 1}, {"shared.djbz", "shared.djbz"}},
      {"targets without payload give no component but use up a name",
       {named("p1", {empty.get(), none.get(), d1.get()})}, {"dict0003.iff", "p1"}, {0, 1}, {"dict0003.iff"}},
      {"ANTz and ANTa includes are counted apart", {named("p1", {antz.get(), anta.get()})},
       {"anno0001.iff", "anno0002.iff", "p1"}, {3, 3, 1}, {"anno0001.iff"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AutoPtr<ChunkCollection> doc = ChunkCollection::create(S("DJVM"));
    for (const AutoPtr<Chunk>& p : c.pages) doc->getChildren().add(p);
    AutoPtr<MemoryStorage> out = MemoryStorage::create();
    IFF::serialize(out.get(), doc.get(), nullptr, nullptr, IFF::smBundled);
    const Bytes bytes = orv_test::memoryBytes(out.get());
    const orv_test::Directory d = orv_test::readDirectory(bytes);
    EXPECT_EQ(d.names, c.names);
    EXPECT_EQ(d.types, c.types);
    size_t pageIndex = 0;
    for (size_t i = 0; i < d.names.size(); ++i) {
      if (d.types[i] != 1) continue;
      // A page: FORM, size, "DJVU", INFO (18 bytes), then its first INCL, or nothing more.
      const std::string& expected = c.pageIncludes[pageIndex++];
      if (expected.empty()) {
        // 30 bytes are FORM (4), the size field (4), "DJVU" (4) and the 18-byte INFO, which is a
        // page with no INCL.
        EXPECT_EQ(d.sizes[i], 30u) << d.names[i];
      } else {
        EXPECT_TRUE(orv_test::bytesAt(bytes, d.offsets[i] + 30, incl(expected))) << d.names[i];
      }
    }
  }
}

TEST(MultipageBundled, BookmarksFollowTheDirectoryWhereverTheyStand) {
  orv_test::TempDir dir;
  for (const bool first : {false, true}) {
    SCOPED_TRACE(first ? "bookmarks first" : "bookmarks last");
    AutoPtr<ChunkCollection> doc = orv_test::sharedDocument();
    AutoPtr<Chunk> navm = orv_test::bookmark("Second page", "#2");
    if (first) {
      // insert(0) opens a slot at the front, and the next line puts the NAVM in it.
      doc->getChildren().insert(0);
      doc->getChildren()[0] = navm;
    } else {
      doc->getChildren().add(navm);
    }
    const std::string path = dir.path() + "/outline.djvu";
    orv_test::serializeToFile(path, doc.get(), IFF::smBundled);
    const std::string dump = orv_test::oracle("djvudump " + orv_test::quote(path));
    const size_t dirm = dump.find("DIRM");
    ASSERT_NE(dirm, std::string::npos) << dump;
    const size_t next = dump.find('\n', dirm) + 1;
    // The line right after DIRM must show NAVM at offset 4, so NAVM follows the directory in both
    // placements.
    EXPECT_EQ(dump.substr(next, dump.find('\n', next) - next).find("NAVM"), 4u) << dump;
    std::istringstream outline(orv_test::oracle("djvused -e print-outline " + orv_test::quote(path)));
    std::string words, w;
    while (outline >> w) words += w + " ";
    EXPECT_EQ(words, "(bookmarks (\"Second page\" \"#2\" ) ) ");
    // Three entries, the dictionary and two pages, show NAVM got no directory entry.
    EXPECT_EQ(orv_test::readDirectory(orv_test::readFile(path)).names.size(), 3u) << "NAVM is no component";
    orv_test::expectRendersAs(path, 2, orv_test::fixture("two.pbm"), dir.path());
  }
  // Other leaves of the document are components only, never copied into the bookmark part.
  AutoPtr<ChunkCollection> doc = ChunkCollection::create(S("DJVM"));
  // A bare ANTa leaf at document level becomes a type 0 component with a generated name.
  doc->getChildren().add(orv_test::leaf("ANTa", "(background #ffffff)"));
  doc->getChildren().add(AutoPtr<Chunk>(orv_test::page(10, 10).get()));
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  IFF::serialize(out.get(), doc.get(), nullptr, nullptr, IFF::smBundled);
  const Bytes bytes = orv_test::memoryBytes(out.get());
  const orv_test::Directory d = orv_test::readDirectory(bytes);
  EXPECT_EQ(d.types, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(d.names[0].size(), 40u) << "a GUID name: " << d.names[0];
  EXPECT_EQ(orv_test::countOf(bytes, "ANTa"), 1u);
  // The leaf is written at its offset as a plain ANTa chunk, with no FORM around it.
  EXPECT_TRUE(orv_test::bytesAt(bytes, d.offsets[0], "ANTa"));
}

TEST(MultipageIndirect, ComponentFilesBesideTheIndex) {
  orv_test::TempDir dir;
  const std::string index = dir.path() + "/index.djvu";
  AutoPtr<ChunkCollection> doc = orv_test::sharedDocument();
  orv_test::serializeToFile(index, doc.get(), IFF::smIndirect);  // the locator of the index's folder

  const Bytes bytes = orv_test::readFile(index);
  const orv_test::Directory d = orv_test::readDirectory(bytes);
  // Indirect mode leaves the 0x80 bit clear, stores no offsets, and lists every size as 0.
  EXPECT_EQ(d.flags, 0x01);
  EXPECT_TRUE(d.offsets.empty());
  EXPECT_EQ(d.sizes, (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(d.types, (std::vector<uint8_t>{0, 1, 1}));
  EXPECT_EQ(orv_test::be32(bytes, 8), bytes.size() - 12);
  ASSERT_EQ(d.names.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(d.names[i]);
    // Each name in the directory is a file in the index's folder.
    const Bytes file = orv_test::readFile(dir.path() + "/" + d.names[i]);
    EXPECT_TRUE(orv_test::bytesAt(file, 0, "AT&TFORM"));
    EXPECT_EQ(orv_test::be32(file, 8), file.size() - 12);
    if (i > 0) {
      // A standalone file has "AT&T" before FORM, so the INCL sits at 34 instead of the bundled
      // 30.
      EXPECT_TRUE(orv_test::bytesAt(file, 34, incl("dict0001.iff")));
    }
  }
  EXPECT_EQ(d.names[1], nameOf(doc->getChildren()[0].get()));
  const Listing l = listing(index);
  EXPECT_EQ(l.pages, 2);
  ASSERT_EQ(l.components.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // For an indirect index, djvused reports size 0 for every component, matching the directory.
    EXPECT_EQ(l.components[i], std::make_pair(uint32_t(0), d.names[i]));
  }
  orv_test::expectRendersAs(index, 1, orv_test::fixture("one.pbm"), dir.path());
  orv_test::expectRendersAs(index, 2, orv_test::fixture("two.pbm"), dir.path());
}

}  // namespace
