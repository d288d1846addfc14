// Pad bytes, chunk ids, INCL chunks and patched chunk sizes.
#include "chunkmanager/iff_write.h"

#include "orv_error.h"
#include "orv_stream.h"

namespace _Orv_Internal_NS_ {

namespace {
constexpr uint64_t kChunkHeaderSize = 8;  // id and size
}  // namespace

void writePadByte(Orvane::Storage* storage) {
  static const uint8_t kZero = 0;
  // A pad keeps every chunk on an even offset: at position 13 one zero byte is written, at 14
  // nothing.
  if (storage->getPos() & 1) storage->writeBytes(&kZero, 1);
}

void writeChunkId(Orvane::Storage* storage, const Orvane::String& id) {
  if (id.getLength() != kChunkIdLength) {
    ORV_THROW("Orvane::DjVu::IFF::serialize", Orvane::errInvalidParam,
              Orvane::String::format("Chunk id \"%s\" is not four bytes long!", id.c_str()));
  }
  storage->writeBytes(id.getBuffer(), kChunkIdLength);
}

void writeInclChunk(const Orvane::String& includeName, Orvane::Storage* storage) {
  writePadByte(storage);
  storage->writeBytes("INCL", kChunkIdLength);
  Orvane::writeUInt32BE(storage, uint32_t(includeName.getLength()));
  // An empty name gives an INCL header of length 0 and no payload bytes.
  if (!includeName.isEmpty()) storage->writeBytes(includeName.getBuffer(), size_t(includeName.getLength()));
}

void patchChunkSize(uint64_t start, Orvane::Storage* storage) {
  const uint64_t end = storage->getPos();
  // The 8 header bytes are not counted: a chunk from 12 to 30 gets size 10. The first test catches
  // an end before the header's end, where this subtraction would wrap.
  const uint64_t size = end - start - kChunkHeaderSize;
  if (end < start + kChunkHeaderSize || size > kMaxIffChunkSize) {
    ORV_THROW("Orvane::DjVu::IFF::serialize", Orvane::errBufferOverflow,
              Orvane::String::format("Chunk of %llu bytes at %llu does not fit the 32-bit IFF size!",
                                     static_cast<unsigned long long>(end - start),
                                     static_cast<unsigned long long>(start)));
  }
  // The size field follows the 4-byte id; going back to the end lets writing continue after the
  // chunk.
  storage->setPos(start + 4);
  Orvane::writeUInt32BE(storage, uint32_t(size));
  storage->setPos(end);
}

}  // namespace _Orv_Internal_NS_
