// IFF::serialize on single pages and bare chunks, and the root × mode decisions end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../djvu_test_util.h"
#include "../orv_baselib/orv_test_util.h"
#include "chunkmanager/djv_iff.h"
#include "serialize_test_util.h"

using Orvane::AutoPtr;
using Orvane::MemoryStorage;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::ChunkCollection;
using Orvane::DjVu::ChunkRedirector;
using orv_test::Bytes;
using orv_test::S;
namespace IFF = Orvane::DjVu::IFF;

namespace {

// Serializes into a fresh memory storage with no progress callback and returns every byte written.
Bytes serialized(Chunk* root, uint32_t mode) {
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  IFF::serialize(out.get(), root, nullptr, nullptr, mode);
  return orv_test::memoryBytes(out.get());
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds a collection with the children added in the given order.
AutoPtr<ChunkCollection> collection(const char* id, std::initializer_list<AutoPtr<Chunk>> children) {
  AutoPtr<ChunkCollection> c = ChunkCollection::create(S(id));
  for (const AutoPtr<Chunk>& child : children) c->getChildren().add(child);
  return c;
}

TEST(IffSinglePage, GoldenFileOfInfoAndSjbz) {
  AutoPtr<ChunkCollection> page =
      collection("DJVU", {orv_test::leaf("INFO", "0123456789"), orv_test::leaf("Sjbz", "abcdefg")});
  // The FORM size 37 covers "DJVU" (4), INFO's 8-byte header and 10 bytes, and Sjbz's 8-byte
  // header and 7 bytes. "AT&T", "FORM" and the size field add 12 for 49 in all, and no pad follows
  // the final odd payload.
  const Bytes expected = concat({B("AT&TFORM"), {0, 0, 0, 37}, B("DJVUINFO"), {0, 0, 0, 10}, B("0123456789"),
                                 B("Sjbz"), {0, 0, 0, 7}, B("abcdefg")});
  ASSERT_EQ(expected.size(), 49u);
  // Auto mode on a lone DJVU page produces the same bytes as single-page mode.
  EXPECT_EQ(serialized(page.get(), IFF::smAuto), expected);
  EXPECT_EQ(serialized(page.get(), IFF::smSinglePage), expected);
}

TEST(IffSinglePage, PadBytesLeavesWithoutPayloadAndRedirectors) {
  AutoPtr<Chunk> shared = orv_test::leaf("Djbz", "xy");
  AutoPtr<ChunkCollection> page = collection(
      "DJVU", {orv_test::leaf("INFO", "abc"), orv_test::leaf("FGbz", Bytes(), false),
               AutoPtr<Chunk>(ChunkRedirector::create(shared.get()).get()), orv_test::leaf("Sjbz", "z")});
  // The odd INFO is followed by one pad byte its size does not count; the leaf without payload is
  // written empty; the redirector writes its target in place under the target's id.
  const Bytes expected = concat({B("AT&TFORM"), {0, 0, 0, 43}, B("DJVUINFO"), {0, 0, 0, 3}, B("abc"), {0},
                                 B("FGbz"), {0, 0, 0, 0}, B("Djbz"), {0, 0, 0, 2}, B("xy"), B("Sjbz"),
                                 {0, 0, 0, 1}, B("z")});
  // Size 43 is made up of "DJVU" 4, INFO 8+3 plus its pad byte, FGbz 8+0, Djbz 8+2 and Sjbz 8+1.
  // The pad is counted in the FORM size though not in INFO's own size.
  EXPECT_EQ(serialized(page.get(), IFF::smSinglePage), expected);

  // Output starts at the storage's position; pad bytes follow the absolute position.
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  // Writing "q" first leaves the position at 1, so the chunk-only output begins with a pad byte to
  // reach an even offset. Chunk-only mode writes no "AT&T" prefix.
  out->writeBytes("q", 1);
  IFF::serialize(out.get(), orv_test::leaf("ANTa", "k").get(), nullptr, nullptr, IFF::smChunkOnly);
  EXPECT_EQ(orv_test::memoryBytes(out.get()), concat({B("q"), {0}, B("ANTa"), {0, 0, 0, 1}, B("k")}));
}

TEST(IffSinglePage, FixturePageRendersAsItsBitmap) {
  orv_test::TempDir dir;
  const std::string path = dir.path() + "/single.djvu";
  {
    // The inner block releases the disk storage before the file is rendered.
    AutoPtr<Orvane::DiskStorage> out =
        Orvane::DiskStorage::create(S(path), Orvane::kAccessReadWrite, Orvane::kCreateAlways);
    std::vector<std::pair<size_t, size_t>> reports;
    // The progress callback records each (done, total) pair. A single page is reported as (0, 1)
    // and then (1, 1).
    auto record = [](void* user, size_t done, size_t total) {
      static_cast<std::vector<std::pair<size_t, size_t>>*>(user)->emplace_back(done, total);
    };
    IFF::serialize(out.get(), orv_test::fixturePage("single").get(), record, &reports, IFF::smAuto);
    EXPECT_EQ(reports, (std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 1}}));
  }
  // Renders page 1 of the written file and compares it with the reference bitmap.
  orv_test::expectRendersAs(path, 1, orv_test::fixture("single.pbm"), dir.path());
}

TEST(IffModes, RootByModeTableEndToEnd) {
  struct Case {
    const char* what;
    AutoPtr<Chunk> root;
    const char* expected[6];  // modes 0..5: the bytes the output starts with, or null when refused
  };
  // twoPages is reused by the two error checks after the loop.
  AutoPtr<Chunk> twoPages = collection("DJVM", {orv_test::page(10, 10), orv_test::page(20, 20)});
  const std::vector<Case> cases = {
      {"a document", twoPages, {"AT&TFORM", nullptr, "AT&TFORM", "AT&TFORM", "FORM", nullptr}},
      {"a page", orv_test::page(5, 5), {"AT&TFORM", "AT&TFORM", "AT&TFORM", "AT&TFORM", "FORM", nullptr}},
      {"a shared component", collection("DJVI", {orv_test::leaf("Djbz", "d")}),
       {nullptr, nullptr, nullptr, nullptr, "FORM", nullptr}},
      {"thumbnails", collection("THUM", {orv_test::leaf("TH44", "t")}),
       {nullptr, nullptr, nullptr, nullptr, "FORM", nullptr}},
      {"a leaf", orv_test::leaf("INFO", "0123456789"), {nullptr, nullptr, nullptr, nullptr, "INFO", nullptr}},
  };
  orv_test::TempDir dir;
  // A locator into a temporary folder gives indirect mode a place to write the component files.
  AutoPtr<Orvane::DjVu::StorageLocator> locator = Orvane::DjVu::StorageLocator::create(S(dir.path() + "/"));
  for (const Case& c : cases) {
    for (uint32_t mode = 0; mode < 6; ++mode) {
      SCOPED_TRACE(testing::Message() << c.what << " in mode " << mode);
      AutoPtr<MemoryStorage> out = MemoryStorage::create();
      // A refused combination must throw before writing anything.
      if (!c.expected[mode]) {
        orv_test::expectError(
            [&] { IFF::serialize(out.get(), c.root.get(), nullptr, nullptr, mode, locator.get()); },
            Orvane::errInvalidParam);
        EXPECT_EQ(out->getSize(), 0u) << "the storage stays untouched";
        continue;
      }
      IFF::serialize(out.get(), c.root.get(), nullptr, nullptr, mode, locator.get());
      const Bytes bytes = orv_test::memoryBytes(out.get());
      // Chunk-only output (mode 4) starts with FORM, or with a leaf's own id, and has no "AT&T"
      // prefix. Every other accepted mode starts with "AT&TFORM".
      EXPECT_TRUE(orv_test::bytesAt(bytes, 0, c.expected[mode]));
      // Multi-page output has DJVMDIRM at byte 12, after "AT&TFORM" and the four-byte size. The
      // directory flags are expected to be 0x81 in bundled mode and 0x01 in indirect mode.
      if (mode == IFF::smBundled || mode == IFF::smIndirect) {
        EXPECT_TRUE(orv_test::bytesAt(bytes, 12, "DJVMDIRM"));
        EXPECT_EQ(orv_test::readDirectory(bytes).flags, mode == IFF::smBundled ? 0x81 : 0x01);
      }
    }
  }
  // A null root is refused with its own message.
  orv_test::expectError([&] { serialized(nullptr, IFF::smAuto); }, Orvane::errInvalidParam, "inChunk is NULL!");
  orv_test::expectError([&] { serialized(twoPages.get(), IFF::smSinglePage); }, Orvane::errInvalidParam,
                        "IFF::serialize cannot serialize DJVM chunk without IFF::smBundled or IFF::smIndirect.");
}

TEST(IffModes, AutomaticDecisionEndToEnd) {
  AutoPtr<ChunkCollection> single = orv_test::fixturePage("single");
  // One page alone (beside a shared component nothing refers to) is the page's own file.
  const Bytes alone = serialized(single.get(), IFF::smSinglePage);
  // Wrapping the page in a DJVM, alone or next to a DJVI, gives output byte-identical to the page
  // serialized on its own.
  EXPECT_EQ(serialized(collection("DJVM", {AutoPtr<Chunk>(single.get())}).get(), IFF::smAuto), alone);
  EXPECT_EQ(serialized(collection("DJVM", {collection("DJVI", {orv_test::leaf("Djbz", "d")}),
                                           AutoPtr<Chunk>(single.get())})
                           .get(),
                       IFF::smAuto),
            alone);

  struct Case {
    const char* what;
    AutoPtr<Chunk> extra;
    bool before;
  };
  // shared is the target of the include redirector in the last case.
  AutoPtr<Chunk> shared = orv_test::leaf("Djbz", "dict");
  const std::vector<Case> cases = {
      {"bookmarks after the page", orv_test::leaf("NAVM", "n"), false},
      {"bookmarks before the page", orv_test::leaf("NAVM", "n"), true},
      {"thumbnails", collection("THUM", {orv_test::leaf("TH44", "t")}), false},
      {"another leaf", orv_test::leaf("ANTz", "a"), false},
      {"a second page", orv_test::page(7, 7), false},
      {"a page with an include", collection("DJVU", {orv_test::leaf("INFO", "0123456789"),
                                                     AutoPtr<Chunk>(ChunkRedirector::create(shared.get()).get())}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds a fresh document, with the extra child placed before or after the same
    // single page.
    AutoPtr<ChunkCollection> doc = ChunkCollection::create(S("DJVM"));
    if (c.before) doc->getChildren().add(c.extra);
    doc->getChildren().add(AutoPtr<Chunk>(single.get()));
    if (!c.before) doc->getChildren().add(c.extra);
    const Bytes bytes = serialized(doc.get(), IFF::smAuto);
    // Every case yields a bundled document whose component types match what bundled mode writes
    // for the same tree.
    EXPECT_TRUE(orv_test::bytesAt(bytes, 12, "DJVMDIRM")) << "a bundled document";
    EXPECT_EQ(orv_test::readDirectory(bytes).types, orv_test::readDirectory(serialized(doc.get(), IFF::smBundled)).types)
        << "as in bundled mode";
  }

  // Auto mode needs a page, so an empty DJVM and one holding only a DJVI are both refused.
  orv_test::expectError([&] { serialized(ChunkCollection::create(S("DJVM")).get(), IFF::smAuto); },
                        Orvane::errInvalidParam, "No page!");
  orv_test::expectError(
      [&] { serialized(collection("DJVM", {collection("DJVI", {orv_test::leaf("Djbz", "d")})}).get(), IFF::smAuto); },
      Orvane::errInvalidParam, "No page!");

  // The same empty document in bundled mode is a document of no pages.
  orv_test::TempDir dir;
  const std::string path = dir.path() + "/empty.djvu";
  orv_test::writeFile(path, serialized(ChunkCollection::create(S("DJVM")).get(), IFF::smBundled));
  // The external djvused tool reads the bundled file and reports 0 pages.
  EXPECT_EQ(orv_test::oracle("djvused -e n " + orv_test::quote(path)), "0\n");
}

TEST(IffModes, MultiPageOutputNeedsAnEmptyStorageAndIndirectAFolder) {
  AutoPtr<Chunk> doc = collection("DJVM", {orv_test::page(10, 10), orv_test::page(20, 20)});
  // For every multi-page mode the output storage must be empty, not merely positioned at 0.
  for (const uint32_t mode : {uint32_t(IFF::smAuto), uint32_t(IFF::smBundled), uint32_t(IFF::smIndirect)}) {
    SCOPED_TRACE(mode);
    AutoPtr<MemoryStorage> used = MemoryStorage::create();
    used->writeBytes("old", 3);
    orv_test::expectError([&] { IFF::serialize(used.get(), doc.get(), nullptr, nullptr, mode); },
                          Orvane::errInvalidParam);
    // The refused call leaves the existing bytes exactly as they were.
    EXPECT_EQ(orv_test::memoryBytes(used.get()), B("old"));
    used->setPos(0);  // at 0 but not empty: still refused
    orv_test::expectError([&] { IFF::serialize(used.get(), doc.get(), nullptr, nullptr, mode); },
                          Orvane::errInvalidParam);
    EXPECT_EQ(orv_test::memoryBytes(used.get()), B("old"));
  }
  // No locator and an output that is no named file: no folder to write the components into.
  const AutoPtr<Orvane::Storage> unnamed[] = {AutoPtr<Orvane::Storage>(MemoryStorage::create().get()),
                                              AutoPtr<Orvane::Storage>(Orvane::DiskStorage::createTemp().get())};
  // Neither a memory storage nor a temporary disk file is a named file to take a folder from, so
  // indirect mode with no locator refuses both and writes nothing.
  for (const AutoPtr<Orvane::Storage>& out : unnamed) {
    orv_test::expectError([&] { IFF::serialize(out.get(), doc.get(), nullptr, nullptr, IFF::smIndirect); },
                          Orvane::errInvalidParam);
    EXPECT_EQ(out->getSize(), 0u);
  }
}

}  // namespace
