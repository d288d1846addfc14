// What the directory cannot hold: more than 65535 components, and component sizes of 24 bits
// and more, which peers accept as 0.
#include <gtest/gtest.h>

#include <string>

#include "../djvu_test_util.h"
#include "../orv_baselib/orv_test_util.h"
#include "multipage_test_util.h"

using Orvane::AutoPtr;
using Orvane::MemoryStorage;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::ChunkCollection;
using orv_test::Bytes;
using orv_test::S;
namespace IFF = Orvane::DjVu::IFF;

namespace {

// 65536 is one more than a 16-bit count can hold. All pages share one INFO chunk object, which
// keeps the document small in memory.
TEST(MultipageLimits, MoreThan65535ComponentsAreRefusedBeforeWriting) {
  AutoPtr<ChunkCollection> doc = ChunkCollection::create(S("DJVM"));
  Orvane::DjVu::PageInfo info;
  info.width = info.height = 1;
  AutoPtr<Chunk> infoChunk = Orvane::DjVu::createInfoChunk(info);
  for (uint32_t i = 0; i < 65536; ++i) {
    AutoPtr<ChunkCollection> page = ChunkCollection::create(S("DJVU"));
    page->getChildren().add(infoChunk);
    doc->getChildren().add(AutoPtr<Chunk>(page.get()));
  }
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  orv_test::expectError([&] { IFF::serialize(out.get(), doc.get(), nullptr, nullptr, IFF::smBundled); },
                        Orvane::errTooMany);
  // An empty output shows the component count is checked before the first byte is written.
  EXPECT_EQ(out->getSize(), 0u);
}

TEST(MultipageLimits, ComponentOf16MiBIsListedWithSizeZeroAndRenders) {
  orv_test::TempDir dir;
  AutoPtr<ChunkCollection> big = orv_test::fixturePage("single");
  // 2^24 = 16777216 bytes of 0x55 push page one's component past what a 24-bit size field can
  // hold.
  big->getChildren().add(orv_test::leaf("PFxx", Bytes(size_t(1) << 24, 0x55)));  // a chunk peers skip
  AutoPtr<ChunkCollection> doc = ChunkCollection::create(S("DJVM"));
  doc->getChildren().add(AutoPtr<Chunk>(big.get()));
  doc->getChildren().add(AutoPtr<Chunk>(orv_test::fixturePage("single").get()));
  const std::string path = dir.path() + "/big.djvu";
  orv_test::serializeToFile(path, doc.get(), IFF::smBundled);

  const orv_test::Directory d = orv_test::readDirectory(orv_test::readFile(path));
  ASSERT_EQ(d.sizes.size(), 2u);
  EXPECT_EQ(d.sizes[0], 0u) << "24 bits cannot hold it";
  EXPECT_GT(d.sizes[1], 0u);
  // Page two starts after the whole of page one, so its offset is past 2^24.
  EXPECT_GT(d.offsets[1], uint32_t(1) << 24);
  // Page one still renders with size 0, so readers find it by its offset alone.
  orv_test::expectRendersAs(path, 1, orv_test::fixture("single.pbm"), dir.path());
  orv_test::expectRendersAs(path, 2, orv_test::fixture("single.pbm"), dir.path());
}

}  // namespace
