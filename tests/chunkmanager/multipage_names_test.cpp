// Component names end to end: every name is checked before the first byte or file is written,
// duplicates are found up front, and a link planted under a component name is not followed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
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

// Names of the entries of a folder.
std::set<std::string> entriesOf(const std::string& folder) {
  std::set<std::string> names;
  // Keeping only file names lets the set be compared without the temporary path.
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// The fixture document with its second page renamed.
AutoPtr<ChunkCollection> documentWithPageName(const std::string& name) {
  AutoPtr<ChunkCollection> doc = orv_test::sharedDocument();
  // Child 1 is page two. Renaming it through Nameable changes the name written for that component.
  dynamic_cast<Orvane::DjVu::Nameable*>(doc->getChildren()[1].get())->setName(S(name));
  return doc;
}

// Writes `doc` as an indirect document into <root>/doc/index.djvu and expects the refusal `code`
// with nothing written: the index stays empty and no other file appears, inside or outside.
void expectIndirectRefused(ChunkCollection* doc, int32_t code, const std::string& text = std::string()) {
  orv_test::TempDir root;
  const std::string folder = root.path() + "/doc";
  // The index sits in a subfolder so that a name escaping upward, such as "../x", would land in
  // root, which the last check watches.
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  AutoPtr<Orvane::DiskStorage> out =
      Orvane::DiskStorage::create(S(folder + "/index.djvu"), Orvane::kAccessReadWrite, Orvane::kCreateAlways);
  orv_test::expectError([&] { IFF::serialize(out.get(), doc, nullptr, nullptr, IFF::smIndirect); }, code, text);
  // DiskStorage::create already made index.djvu, so it must exist, be empty, and be the only
  // entry.
  EXPECT_EQ(out->getSize(), 0u);
  EXPECT_EQ(entriesOf(folder), std::set<std::string>{"index.djvu"});
  EXPECT_EQ(entriesOf(root.path()), std::set<std::string>{"doc"});
}

TEST(ComponentNames, IndirectNamesMustBePlainFileNames) {
  // Each name is tried twice: as a page name and as a redirector's include name. "index.djvu"
  // would overwrite the index itself.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a parent reference", "../x"},   {"an absolute path", "/x"},        {"a subfolder", "a/b"},
      {"the parent folder", ".."},      {"256 bytes", std::string(256, 'n')}, {"a newline", "a\nb"},
      {"the index file's own name", "index.djvu"},
  };
  for (const auto& [what, name] : cases) {
    SCOPED_TRACE(what);
    expectIndirectRefused(documentWithPageName(name).get(), Orvane::errInvalidParam);
    // A redirector's own include name is a component name too.
    AutoPtr<ChunkCollection> doc = orv_test::sharedDocument();
    // Child 1 of page one is the redirector that sharedPage places right after INFO.
    dynamic_cast<ChunkRedirector*>(doc->getChildren()[0]->getChildren()[1].get())->setIncludeName(S(name));
    expectIndirectRefused(doc.get(), Orvane::errInvalidParam);
  }
}

TEST(ComponentNames, NamesThatBreakTheDirectoryAreRefusedInBothModes) {
  // Giving the length 6 keeps the NUL byte. Built from a plain literal, the string would stop at
  // the NUL.
  for (const std::string& name : {std::string(), std::string("p\0.iff", 6)}) {
    SCOPED_TRACE(name.empty() ? "an emptied name" : "a NUL byte");
    AutoPtr<MemoryStorage> out = MemoryStorage::create();
    orv_test::expectError(
        [&] { IFF::serialize(out.get(), documentWithPageName(name).get(), nullptr, nullptr, IFF::smBundled); },
        Orvane::errInvalidParam);
    // Bundled mode writes into memory, so an empty storage shows nothing was written before the
    // refusal.
    EXPECT_EQ(out->getSize(), 0u);
    expectIndirectRefused(documentWithPageName(name).get(), Orvane::errInvalidParam);
  }
}

TEST(ComponentNames, DuplicatesAreFoundBeforeTheFirstFile) {
  AutoPtr<ChunkCollection> doc = documentWithPageName("same.iff");
  dynamic_cast<Orvane::DjVu::Nameable*>(doc->getChildren()[0].get())->setName(S("same.iff"));
  // Both pages carry the same name. The check must fail before any component file appears, which
  // expectIndirectRefused verifies.
  expectIndirectRefused(doc.get(), Orvane::errAlreadyExists, "Duplicated chunk name: same.iff");

  // A page named like a generated include name collides with it.
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  orv_test::expectError(
      [&] {
        // The shared dictionary is given dict0001.iff by the writer, so a page taking that name
        // collides with it, even in bundled mode.
        IFF::serialize(out.get(), documentWithPageName("dict0001.iff").get(), nullptr, nullptr, IFF::smBundled);
      },
      Orvane::errAlreadyExists, "Duplicated chunk name: dict0001.iff");
  EXPECT_EQ(out->getSize(), 0u);
}

TEST(ComponentNames, LinkAtAComponentNameIsNotFollowed) {
  orv_test::TempDir root;
  const std::string target = root.path() + "/precious";
  orv_test::writeFile(target, Bytes{'k', 'e', 'e', 'p'});
  // The link stands at the name the dictionary's component file would get. If the writer followed
  // it, the target's content would be overwritten.
  ASSERT_EQ(symlink(target.c_str(), (root.path() + "/dict0001.iff").c_str()), 0);
  AutoPtr<Orvane::DiskStorage> out = Orvane::DiskStorage::create(S(root.path() + "/index.djvu"),
                                                                 Orvane::kAccessReadWrite, Orvane::kCreateAlways);
  // Only the exception type is checked here, not its code.
  EXPECT_THROW(IFF::serialize(out.get(), orv_test::sharedDocument().get(), nullptr, nullptr, IFF::smIndirect),
               Orvane::Exception);
  // The target keeps its four bytes, and the next line checks the link is still a link and was not
  // replaced.
  EXPECT_EQ(orv_test::readFile(target), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(std::filesystem::is_symlink(root.path() + "/dict0001.iff"));
  EXPECT_EQ(out->getSize(), 0u);
}

TEST(PfMkdoc, OutputAppearsOnlyWhenSerializeSucceeds) {
  orv_test::TempDir dir;
  const std::string tool = ORV_PF_MKDOC;
  const std::string one = "126,24," + orv_test::fixture("one.sjbz");
  const std::string two = "126,24," + orv_test::fixture("two.sjbz");
  const std::string dict = " -D " + orv_test::quote(orv_test::fixture("shared.djbz")) + " ";
  const std::string out = dir.path() + "/out.djvu";

  std::string message;
  // Both an escaping name and the output file's own name must end with exit status 1 and leave the
  // folder empty, without even out.djvu.
  for (const char* name : {"../escape.iff", "out.djvu"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(orv_test::runStatus(tool + " -m indirect" + dict + orv_test::quote(out) + " " + orv_test::quote(one) +
                                      " " + orv_test::quote(two + "," + name),
                                  &message),
              1);
    EXPECT_NE(message.find("Invalid component name"), std::string::npos) << message;
    EXPECT_TRUE(entriesOf(dir.path()).empty());
  }

  // Valid names succeed in both modes. The same out.djvu is written twice, and the indirect pass
  // leaves its component files beside it.
  for (const char* mode : {"bundled", "indirect"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(orv_test::runStatus(tool + " -m " + mode + dict + orv_test::quote(out) + " " + orv_test::quote(one) +
                                      " " + orv_test::quote(two + ",second.iff"),
                                  &message),
              0)
        << message;
    orv_test::expectRendersAs(out, 2, orv_test::fixture("two.pbm"), dir.path());
  }
  // These two files come from the indirect pass: the renamed page two and the generated dictionary
  // name.
  EXPECT_TRUE(orv_test::fileExists(dir.path() + "/second.iff"));
  EXPECT_TRUE(orv_test::fileExists(dir.path() + "/dict0001.iff"));
}

}  // namespace
