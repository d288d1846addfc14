// Low-level IFF writing shared by the single-page and multi-page writers: ids, INCL chunks and
// the size fields patched after a chunk is written.
#pragma once

#include <cstdint>

#include "orv_string.h"

namespace Orvane {
class Storage;
}

namespace _Orv_Internal_NS_ {

// An IFF size field holds 32 bits.
constexpr uint64_t kMaxIffChunkSize = UINT32_MAX;
// IFF chunk ids are four bytes.
constexpr int32_t kChunkIdLength = 4;

// Writes one 0x00 byte when the storage position is odd.
void writePadByte(Orvane::Storage* storage);
// Writes the four bytes of a chunk id; an id that is not exactly four bytes long throws
// errInvalidParam.
void writeChunkId(Orvane::Storage* storage, const Orvane::String& id);
// A pad byte when needed, then "INCL", the name's byte length and its UTF-8 bytes.
void writeInclChunk(const Orvane::String& includeName, Orvane::Storage* storage);
// Takes the current position as the end of the chunk that starts at `start`, writes end - start
// - 8 big-endian at start + 4 and returns to the end. A value past 32 bits throws
// errBufferOverflow without writing, the position staying at the end.
void patchChunkSize(uint64_t start, Orvane::Storage* storage);

}  // namespace _Orv_Internal_NS_
