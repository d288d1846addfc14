// Helpers of the multi-page tests: the two fixture pages sharing one dictionary, and a bookmark.
#pragma once

#include <string>

#include "chunkmanager/chunk.h"
#include "serialize_test_util.h"

namespace orv_test {

// A fixture page ("one" or "two") whose shapes come from `dictionary` through a redirector
// placed between INFO and Sjbz, as peers expect the INCL.
inline Orvane::AutoPtr<Orvane::DjVu::ChunkCollection> sharedPage(const std::string& base,
                                                                 Orvane::DjVu::Chunk* dictionary) {
  const auto [w, h] = pbmSize(readFile(fixture(base + ".pbm")));
  Orvane::AutoPtr<Orvane::DjVu::ChunkCollection> p = page(w, h);
  p->getChildren().add(Orvane::AutoPtr<Orvane::DjVu::Chunk>(Orvane::DjVu::ChunkRedirector::create(dictionary).get()));
  p->getChildren().add(leaf("Sjbz", readFile(fixture(base + ".sjbz"))));
  return p;
}

// The fixture document: pages one and two sharing the minidjvu dictionary.
inline Orvane::AutoPtr<Orvane::DjVu::ChunkCollection> sharedDocument() {
  Orvane::AutoPtr<Orvane::DjVu::Chunk> dictionary = leaf("Djbz", readFile(fixture("shared.djbz")));
  Orvane::AutoPtr<Orvane::DjVu::ChunkCollection> doc = Orvane::DjVu::ChunkCollection::create(S("DJVM"));
  doc->getChildren().add(Orvane::AutoPtr<Orvane::DjVu::Chunk>(sharedPage("one", dictionary.get()).get()));
  doc->getChildren().add(Orvane::AutoPtr<Orvane::DjVu::Chunk>(sharedPage("two", dictionary.get()).get()));
  return doc;
}

// A "NAVM" leaf holding one bookmark `title` that links to `url` (BZZ of: 16-bit count, then per
// bookmark its 8-bit child count and the 24-bit lengths and bytes of title and link).
inline Orvane::AutoPtr<Orvane::DjVu::Chunk> bookmark(const std::string& title, const std::string& url) {
  Bytes plain = {0, 1, 0};
  for (const std::string* s : {&title, &url}) {
    plain.push_back(uint8_t(s->size() >> 16));
    plain.push_back(uint8_t(s->size() >> 8));
    plain.push_back(uint8_t(s->size()));
    plain.insert(plain.end(), s->begin(), s->end());
  }
  Orvane::AutoPtr<Orvane::MemoryStorage> packed = Orvane::MemoryStorage::create();
  {
    Orvane::AutoPtr<Orvane::DjVu::DeflateStream> bzz = Orvane::DjVu::DeflateStream::create(packed.get());
    bzz->writeBytes(plain.data(), plain.size());
    bzz->flushBuffer();
  }
  return leaf("NAVM", memoryBytes(packed.get()));
}

// Serializes `root` into a new disk file at `path`.
inline void serializeToFile(const std::string& path, Orvane::DjVu::Chunk* root, uint32_t mode,
                            Orvane::DjVu::StorageLocator* locator = nullptr,
                            Orvane::DjVu::SecurityProvider* provider = nullptr) {
  Orvane::AutoPtr<Orvane::DiskStorage> out =
      Orvane::DiskStorage::create(S(path), Orvane::kAccessReadWrite, Orvane::kCreateAlways);
  Orvane::DjVu::IFF::serialize(out.get(), root, nullptr, nullptr, mode, locator, provider);
}

// Occurrences of `needle` in `hay`.
inline size_t countOf(const Bytes& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) n += bytesAt(hay, i, needle);
  return n;
}

}  // namespace orv_test
