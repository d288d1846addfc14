// The DIRM component table and the bundled layout limits.
#include <gtest/gtest.h>

#include <vector>

#include "../djvu_test_util.h"
#include "chunkmanager/dirm_enc.h"
#include "orv_stream.h"

using Orvane::AutoPtr;
using Orvane::MemoryStorage;
using Orvane::SimpleArray;
using Orvane::String;
using Orvane::Utf8Str;
namespace in = _Orv_Internal_NS_;

namespace {

in::DirectoryEntry entry(const char* name, uint8_t type, uint64_t offset, uint64_t size) {
  in::DirectoryEntry e;
  e.name = String(Utf8Str(name));
  e.type = type;
  e.offset = offset;
  e.size = size;
  return e;
}

// Writes the table into a fresh memory storage and returns every byte written.
std::vector<uint8_t> tableOf(const SimpleArray<in::DirectoryEntry>& entries, bool bundled) {
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  in::writeDirectoryTable(out.get(), entries, bundled);
  const Orvane::ByteArray& a = out->getArray();
  return std::vector<uint8_t>(a.getBuffer(), a.getBuffer() + a.getSize());
}

TEST(DirectoryTable, SizesTypesAndNames) {
  SimpleArray<in::DirectoryEntry> entries;
  entries.add(entry("d", in::kComponentInclude, 0, 0x123456));
  entries.add(entry("p1", in::kComponentPage, 0x123456, 0xFFFFFF));
  entries.add(entry("big", in::kComponentPage, 0x223455, 0x1000000));  // 16 MiB: listed as 0
  // Bundled layout: one three-byte big-endian size per entry, then one type byte per entry, then
  // the NUL-terminated names. 0x1000000 does not fit and is written as 0, and offsets do not
  // appear in the table.
  const std::vector<uint8_t> bundled = {0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 1,
                                        'd', 0, 'p', '1', 0, 'b', 'i', 'g', 0};
  EXPECT_EQ(tableOf(entries, true), bundled);
  std::vector<uint8_t> indirect = bundled;
  // Indirect mode zeroes the nine size bytes and leaves the type bytes and names unchanged.
  for (int i = 0; i < 9; ++i) indirect[i] = 0;
  EXPECT_EQ(tableOf(entries, false), indirect);
  // No entries give an empty table.
  EXPECT_TRUE(tableOf(SimpleArray<in::DirectoryEntry>(), true).empty());
}

TEST(DirectoryTable, FirstComponentPosition) {
  struct Case {
    const char* what;
    uint32_t count;
    bool bundled;
    uint64_t compressed, bookmarks, expected;
  };
  // With one bundled entry, 10 and 11 compressed bytes both put the first component at 42, so an
  // odd end gets one pad byte. Then 13 bookmark bytes move 42 to 55, padded to 56. Two entries
  // with 11 bytes end at 46, and 12 bookmark bytes make 58.
  const std::vector<Case> cases = {
      {"empty indirect directory", 0, false, 10, 0, 38},
      {"odd directory end gets a pad byte", 1, true, 10, 0, 42},
      {"even directory end", 1, true, 11, 0, 42},
      {"bookmarks after the pad, padded themselves", 1, true, 10, 13, 56},
      {"even bookmarks", 2, true, 11, 12, 58},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in::getFirstComponentPos(c.count, c.bundled, c.compressed, c.bookmarks), c.expected) << c.what;
  }
}

TEST(DirectoryTable, BundledLimits) {
  SimpleArray<in::DirectoryEntry> entries;
  entries.add(entry("a", in::kComponentPage, 0, 100));
  // Entry b ends exactly at kMaxBundledOffset. With the same entries and total, a second argument
  // of 100 passes while 102 fails with errBufferOverflow.
  entries.add(entry("b", in::kComponentPage, in::kMaxBundledOffset - 100, 100));
  EXPECT_NO_THROW(in::checkBundledLayout(entries, 100, in::kMaxBundledOffset + 100));
  orv_test::expectError([&] { in::checkBundledLayout(entries, 102, in::kMaxBundledOffset + 100); },
                        Orvane::errBufferOverflow);
  SimpleArray<in::DirectoryEntry> one;
  one.add(entry("a", in::kComponentPage, 0, 100));
  // Here the second and third arguments sum to UINT32_MAX + 12, which passes. One byte more
  // overflows.
  EXPECT_NO_THROW(in::checkBundledLayout(one, 40, uint64_t(UINT32_MAX) + 12 - 40));
  orv_test::expectError([&] { in::checkBundledLayout(one, 40, uint64_t(UINT32_MAX) + 13 - 40); },
                        Orvane::errBufferOverflow);
}

}  // namespace
