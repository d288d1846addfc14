// Codec payloads written into chunk-tree payloads: a writer run into a fresh MemoryData, trimmed to its bytes.
#pragma once

#include <utility>

#include "chunkmanager/chunk.h"

namespace _Orv_Internal_NS_ {

// Runs `write` (a callable taking an Orvane::Storage*) into a new MemoryData through its writer and
// returns the payload with its capacity equal to its size (an empty one holds no memory). Exceptions
// of `write` pass through.
template <class Write>
Orvane::AutoPtr<Orvane::DjVu::MemoryData> encodeToData(Write&& write) {
  Orvane::AutoPtr<Orvane::DjVu::MemoryData> data = Orvane::DjVu::MemoryData::create();
  {
    Orvane::AutoPtr<Orvane::MemoryStorage> writer = Orvane::DjVu::MemoryData::openWriter(data.get());
    std::forward<Write>(write)(writer.get());
  }
  data->compact();
  return data;
}

// `leaf` (a new chunk without payload) holding what `write` produces; exceptions of `write` pass through.
template <class Write>
Orvane::AutoPtr<Orvane::DjVu::Chunk> chunkWith(Orvane::AutoPtr<Orvane::DjVu::Chunk> leaf, Write&& write) {
  Orvane::AutoPtr<Orvane::DjVu::MemoryData> data = encodeToData(std::forward<Write>(write));
  leaf->setData(data.get());
  return leaf;
}

// A new ChunkEncoded leaf with the id `id` holding what `write` produces.
template <class Write>
Orvane::AutoPtr<Orvane::DjVu::Chunk> encodedChunk(const char* id, Write&& write) {
  return chunkWith(Orvane::DjVu::ChunkEncoded::create(Orvane::String(Orvane::Utf8Str(id))), std::forward<Write>(write));
}

}  // namespace _Orv_Internal_NS_
