// zlib streams: the memory hooks and the failure form shared by the deflate and inflate streams.
#include <cstdint>
#include <cstring>

#include "orv_memory.h"
#include "orv_string.h"
#include "orv_zstream_internal.h"

namespace _Orv_Internal_NS_zstream {

namespace {

// zlib's allocation hook: items x size bytes from the default allocator, null when that fails
// (zlib then reports Z_MEM_ERROR). Nothing may throw through zlib's frames.
voidpf allocateZlib(voidpf opaque, uInt items, uInt size) noexcept {
  const uint64_t bytes = uint64_t(items) * size;
  try {
    return static_cast<Orvane::MemoryAllocator*>(opaque)->allocate(size_t(bytes));
  } catch (...) {
    return Z_NULL;
  }
}

void freeZlib(voidpf opaque, voidpf address) noexcept {
  if (address) static_cast<Orvane::MemoryAllocator*>(opaque)->free(address);
}

}  // namespace

void initStream(z_stream& z) {
  std::memset(&z, 0, sizeof z);
  z.zalloc = allocateZlib;
  z.zfree = freeZlib;
  z.opaque = Orvane::MemoryAllocator::getDefault();
}

void throwZlib(const char* func, int result, const char* message) {
  if (!message) {
    // Results for which zlib sets no message of its own.
    switch (result) {
      case Z_BUF_ERROR: message = "no progress possible"; break;
      case Z_NEED_DICT: message = "the zlib stream needs a preset dictionary"; break;
      case Z_MEM_ERROR: message = "out of memory"; break;
      default: message = "error"; break;
    }
  }
  ORV_THROW(func, Orvane::errOperationFailed, Orvane::String::format("zlib(%d): %s\n", result, message));
}

}  // namespace _Orv_Internal_NS_zstream
