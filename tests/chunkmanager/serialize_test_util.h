// Helpers of the serializer tests: building pages from the fixtures, reading written bytes back,
// decoding the DIRM directory and running the DjVu command-line oracles.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "blocksortcoder/bzz.h"
#include "chunkmanager/chunk.h"
#include "chunkmanager/djv_iff.h"
#include "chunkmanager/page_info.h"
#include "orv_diskstorage.h"
#include "../orv_baselib/orv_test_util.h"
#include "../support/oracle.h"

namespace orv_test {

using Bytes = std::vector<uint8_t>;

inline Orvane::String S(const std::string& text) {
  return Orvane::String(Orvane::Utf8Str(text.data()), int32_t(text.size()));
}
inline std::string text(const Orvane::String& s) { return std::string(s.getBuffer(), size_t(s.getLength())); }

// A fixture of tests/data/djvm.
inline std::string fixture(const std::string& name) { return std::string(ORV_DJVM_DATA) + "/" + name; }

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

inline Bytes storageBytes(Orvane::Storage* s) {
  Bytes out(size_t(s->getSize()));
  const uint64_t back = s->getPos();
  s->setPos(0);
  if (!out.empty()) s->readBytes(out.data(), out.size(), true);
  s->setPos(back);
  return out;
}

inline Bytes memoryBytes(Orvane::MemoryStorage* s) {
  const Orvane::ByteArray& a = s->getArray();
  return Bytes(a.getBuffer(), a.getBuffer() + a.getSize());
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << path;
}

// A leaf holding `payload` (no payload at all when `withData` is false).
inline Orvane::AutoPtr<Orvane::DjVu::Chunk> leaf(const char* id, const Bytes& payload, bool withData = true) {
  Orvane::AutoPtr<Orvane::DjVu::Chunk> c = Orvane::DjVu::Chunk::create(S(id));
  if (withData) {
    Orvane::AutoPtr<Orvane::DjVu::MemoryData> data = Orvane::DjVu::MemoryData::create();
    {
      Orvane::AutoPtr<Orvane::MemoryStorage> w = Orvane::DjVu::MemoryData::openWriter(data.get());
      if (!payload.empty()) w->writeBytes(payload.data(), payload.size());
    }
    c->setData(data.get());
  }
  return c;
}
inline Orvane::AutoPtr<Orvane::DjVu::Chunk> leaf(const char* id, const std::string& payload) {
  return leaf(id, Bytes(payload.begin(), payload.end()));
}

// A "DJVU" page of the given size (300 dpi), with a "Sjbz" leaf when `sjbz` is not empty.
inline Orvane::AutoPtr<Orvane::DjVu::ChunkCollection> page(uint32_t width, uint32_t height,
                                                           const Bytes& sjbz = Bytes()) {
  Orvane::AutoPtr<Orvane::DjVu::ChunkCollection> p = Orvane::DjVu::ChunkCollection::create(S("DJVU"));
  Orvane::DjVu::PageInfo info;
  info.width = width;
  info.height = height;
  p->getChildren().add(Orvane::DjVu::createInfoChunk(info));
  if (!sjbz.empty()) p->getChildren().add(leaf("Sjbz", sjbz));
  return p;
}

// The width and height of a binary PBM ("P4") file.
inline std::pair<uint32_t, uint32_t> pbmSize(const Bytes& pbm) {
  unsigned w = 0, h = 0;
  const std::string head(pbm.begin(), pbm.begin() + std::min<size_t>(pbm.size(), 64));
  EXPECT_EQ(sscanf(head.c_str(), "P4 %u %u", &w, &h), 2) << "not a P4 PBM";
  return {w, h};
}

// A page made of a fixture's PBM size and its Sjbz.
inline Orvane::AutoPtr<Orvane::DjVu::ChunkCollection> fixturePage(const std::string& base) {
  const auto [w, h] = pbmSize(readFile(fixture(base + ".pbm")));
  return page(w, h, readFile(fixture(base + ".sjbz")));
}

// Runs an oracle that must succeed and returns its output; a missing oracle or a failure fails
// the test with the command and what it printed.
inline std::string oracle(const std::string& command) {
  std::string out;
  if (!requireTool(command.substr(0, command.find(' ')))) return std::string();
  const int status = runStatus(command, &out);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

inline std::string quote(const std::string& path) { return shellQuote(path); }

// ddjvu's PBM rendering of one page equals the fixture PBM byte for byte.
inline void expectRendersAs(const std::string& document, int pageNumber, const std::string& pbmPath,
                            const std::string& scratch) {
  const std::string out = scratch + "/render.pbm";
  oracle("ddjvu -format=pbm -page=" + std::to_string(pageNumber) + " " + quote(document) + " " + quote(out));
  EXPECT_EQ(readFile(out), readFile(pbmPath)) << document << " page " << pageNumber;
}

inline uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A decoded DIRM payload.
struct Directory {
  uint8_t flags = 0;
  std::vector<uint32_t> offsets, sizes;
  std::vector<uint8_t> types;
  std::vector<std::string> names;
};

// Reads the DIRM of a multi-page file (it must start "AT&TFORM....DJVMDIRM" or with "ZEPH").
inline Directory readDirectory(const Bytes& file) {
  Directory d;
  EXPECT_GE(file.size(), size_t(27));
  if (file.size() < 27) return d;
  EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 20), "DJVMDIRM");
  const uint32_t dirmSize = be32(file, 20);
  d.flags = file[24];
  const uint32_t count = uint32_t(file[25]) << 8 | file[26];
  size_t at = 27;
  if (d.flags & 0x80) {
    for (uint32_t i = 0; i < count; ++i, at += 4) d.offsets.push_back(be32(file, at));
  }
  Orvane::AutoPtr<Orvane::MemoryStorage> packed = Orvane::MemoryStorage::create(file.data() + at, 24 + dirmSize - at);
  Orvane::AutoPtr<Orvane::DjVu::InflateStream> in = Orvane::DjVu::InflateStream::create(packed.get());
  Bytes table;
  uint8_t buf[4096];
  size_t n;
  while ((n = in->readBytes(buf, sizeof buf, false)) > 0) table.insert(table.end(), buf, buf + n);
  EXPECT_GE(table.size(), size_t(count) * 4);
  if (table.size() < size_t(count) * 4) return d;
  for (uint32_t i = 0; i < count; ++i) {
    d.sizes.push_back(uint32_t(table[3 * i]) << 16 | uint32_t(table[3 * i + 1]) << 8 | table[3 * i + 2]);
  }
  d.types.assign(table.begin() + 3 * count, table.begin() + 4 * count);
  size_t p = 4 * size_t(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t end = std::find(table.begin() + p, table.end(), 0) - table.begin();
    d.names.emplace_back(table.begin() + p, table.begin() + end);
    p = end + 1;
  }
  return d;
}

// One chunk header found in written bytes.
struct ChunkAt {
  std::string id;
  size_t pos;
  uint32_t size;
};

// The chunks that follow each other from `begin` to `end`, pad bytes skipped.
inline std::vector<ChunkAt> chunksIn(const Bytes& b, size_t begin, size_t end) {
  std::vector<ChunkAt> out;
  for (size_t p = begin; p + 8 <= end;) {
    out.push_back({std::string(b.begin() + long(p), b.begin() + long(p) + 4), p, be32(b, p + 4)});
    p += 8 + size_t(out.back().size);
    p += p & 1;
  }
  return out;
}

// Whether `needle` occurs in `hay` starting at `at`.
inline bool bytesAt(const Bytes& hay, size_t at, const std::string& needle) {
  return at + needle.size() <= hay.size() && std::memcmp(hay.data() + at, needle.data(), needle.size()) == 0;
}

}  // namespace orv_test
