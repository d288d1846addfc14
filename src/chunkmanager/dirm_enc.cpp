// DIRM encoder: the component table and the bundled layout checks.
#include "chunkmanager/dirm_enc.h"

#include "orv_error.h"
#include "orv_stream.h"

namespace _Orv_Internal_NS_ {

namespace {
// The FORM size field counts everything after its own 12 first file bytes in 32 bits.
constexpr uint64_t kMaxFormSize = UINT32_MAX;
// Those 12 bytes are the magic, "FORM" and the size field itself.
constexpr uint64_t kFormSizeExcluded = 12;
}  // namespace

void writeDirectoryTable(Orvane::Stream* out, const Orvane::SimpleArray<DirectoryEntry>& entries, bool bundled) {
  const uint32_t count = entries.getSize();
  Orvane::ByteArray bytes;
  // One buffer holds every 3-byte size first and then every type byte; with count 2, bytes 0–5 are
  // sizes and 6–7 are types.
  bytes.setSize(count * 4, count * 4);
  uint8_t* sizes = bytes.getBuffer();
  uint8_t* types = sizes + count * 3;
  for (uint32_t i = 0; i < count; ++i) {
    // Indirect entries always get 0; a bundled component of 20,000,000 bytes, above 16,777,215, is
    // also listed as 0.
    const uint64_t size = bundled && entries[i].size <= kMaxDirmComponentSize ? entries[i].size : 0;
    // Big-endian order: size 0x012345 is written as 01 23 45.
    sizes[3 * i] = uint8_t(size >> 16);
    sizes[3 * i + 1] = uint8_t(size >> 8);
    sizes[3 * i + 2] = uint8_t(size);
    types[i] = entries[i].type;
  }
  if (count) out->writeBytes(bytes.getBuffer(), bytes.getSize());
  static const uint8_t kZero = 0;
  for (const DirectoryEntry& e : entries) {
    // Each name is followed by a 0 byte, which is why names must hold no NUL.
    out->writeBytes(e.name.getBuffer(), size_t(e.name.getLength()));
    out->writeBytes(&kZero, 1);
  }
}

uint64_t getFirstComponentPos(uint32_t count, bool bundled, uint64_t compressedSize, uint64_t bookmarkSize) {
  uint64_t pos = kDirmHeaderBytes + (bundled ? 4 * uint64_t(count) : 0) + compressedSize;
  // IFF chunks are padded to even positions; with count 3, bundled and compressedSize 100, 27 + 12
  // + 100 = 139 becomes 140, and a bookmark part of 51 bytes brings 191 up to 192.
  pos += pos & 1;
  if (bookmarkSize) {
    pos += bookmarkSize;
    pos += pos & 1;
  }
  return pos;
}

void checkBundledLayout(const Orvane::SimpleArray<DirectoryEntry>& entries, uint64_t firstPos, uint64_t componentBytes) {
  for (const DirectoryEntry& e : entries) {
    // Offsets count from the start of the component storage; adding firstPos makes them file
    // positions.
    if (firstPos + e.offset > kMaxBundledOffset) {
      ORV_THROW("Orvane::DjVu::IFF::serialize", Orvane::errBufferOverflow,
                Orvane::String::format("Component %s would start at byte %llu, past the 2 GiB that bundled "
                                       "documents allow; write an indirect document instead!",
                                       e.name.c_str(), static_cast<unsigned long long>(firstPos + e.offset)));
    }
  }
  // firstPos is at least 27, so subtracting the 12 excluded bytes cannot wrap below zero.
  if (firstPos + componentBytes - kFormSizeExcluded > kMaxFormSize) {
    ORV_THROW("Orvane::DjVu::IFF::serialize", Orvane::errBufferOverflow,
              Orvane::String::format("A bundled document of %llu bytes exceeds the 32-bit FORM size; write an "
                                     "indirect document instead!",
                                     static_cast<unsigned long long>(firstPos + componentBytes)));
  }
}

}  // namespace _Orv_Internal_NS_
