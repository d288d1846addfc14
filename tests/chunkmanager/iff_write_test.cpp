// Chunk-size patching past 4 GiB, INCL chunks and chunk ids.
#include <gtest/gtest.h>

#include <vector>

#include "../djvu_test_util.h"
#include "chunkmanager/iff_write.h"
#include "orv_diskstorage.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::Utf8Str;
namespace in = _Orv_Internal_NS_;

namespace {

// Reads n bytes at pos and then puts the position back where it was. The tests below check getPos
// after a patch, so this read must not move it. readBytes is called with readAll set.
std::vector<uint8_t> readAt(Orvane::Storage* s, uint64_t pos, size_t n) {
  std::vector<uint8_t> out(n);
  const uint64_t back = s->getPos();
  s->setPos(pos);
  s->readBytes(out.data(), n, true);
  s->setPos(back);
  return out;
}

TEST(IffWrite, PatchChunkSizeRefusesSizesPast32Bits) {
  // A sparse file: a chunk header at 2^32 - 2 and the end placed by a single byte far behind it.
  AutoPtr<Orvane::DiskStorage> s = Orvane::DiskStorage::createTemp();
  // start is 2^32 - 2 = 4294967294, so the 8-byte header straddles the 4 GiB boundary and every
  // offset after it needs 64 bits.
  const uint64_t start = (uint64_t(1) << 32) - 2;
  s->setPos(start);
  // The four bytes after the id are the size field that patchChunkSize rewrites, holding end -
  // start - 8.
  s->writeBytes("FORM****", 8);
  struct Case {
    const char* what;
    uint64_t end;
    bool fits;
    std::vector<uint8_t> field;
  };
  const std::vector<Case> cases = {
      {"the largest size", start + 8 + in::kMaxIffChunkSize, true, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"one byte more wraps at 4 GiB", start + 9 + in::kMaxIffChunkSize, false, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"a small size", start + 8 + 37, true, {0, 0, 0, 37}},
  };
  // The cases share one file and run in order. The refused case expects the FF FF FF FF left by
  // the first case, so a refusal must leave the field untouched. The third case shrinks the file
  // with setEof and expects 37 as 00 00 00 25.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Writing the last byte at end - 1 and then calling setEof makes the size exactly c.end and
    // leaves the position there. patchChunkSize has to restore that position.
    s->setPos(c.end - 1);
    s->writeBytes("x", 1);
    s->setEof();
    if (c.fits) {
      in::patchChunkSize(start, s.get());
    } else {
      orv_test::expectError([&] { in::patchChunkSize(start, s.get()); }, Orvane::errBufferOverflow);
    }
    EXPECT_EQ(s->getPos(), c.end) << "the position returns to the end";
    EXPECT_EQ(readAt(s.get(), start + 4, 4), c.field);
  }
}

TEST(IffWrite, InclAndIds) {
  AutoPtr<Orvane::MemoryStorage> s = Orvane::MemoryStorage::create();
  s->writeBytes("x", 1);
  in::writeInclChunk(String(Utf8Str("dict0001.iff")), s.get());
  const std::vector<uint8_t> expected = {'x', 0, 'I', 'N', 'C', 'L', 0, 0, 0, 12, 'd', 'i', 'c', 't',
                                         '0', '0', '0', '1', '.', 'i', 'f', 'f'};
  EXPECT_EQ(readAt(s.get(), 0, expected.size()), expected);
  for (const char* bad : {"", "abc", "ABCDE"}) {
    orv_test::expectError([&] { in::writeChunkId(s.get(), String(Utf8Str(bad))); }, Orvane::errInvalidParam);
  }
}

}  // namespace
