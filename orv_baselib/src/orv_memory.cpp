// The default memory allocator and the array failure paths.
#include "orv_memory.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "orv_string.h"
#include "posix/orv_posix.h"

namespace _Orv_Internal_NS_ {

namespace {
class BuiltinMemoryAllocator : public Orvane::MemoryAllocator {
 public:
  void* allocate(size_t bytes) override { return std::malloc(bytes ? bytes : 1); }
  void free(void* p) override { std::free(p); }
};

// Zero-filled blocks: small ones from calloc, large ones mapped (posix/orv_memory_posix.cpp). A
// header in front of each block tells free which it is; its size keeps malloc's alignment. Under
// AddressSanitizer every block comes from calloc, so that its checks cover them.
class LargeBlockAllocator : public Orvane::MemoryAllocator {
 public:
  void* allocate(size_t bytes) override {
    if (bytes > SIZE_MAX - kHeaderBytes) return nullptr;
    const size_t total = bytes + kHeaderBytes;
    Header header{0};
    void* block = nullptr;
#if !defined(__SANITIZE_ADDRESS__)
    if (total >= kLargeBlockBytes) block = mapLargeBlock(total, &header.mappedBytes);
#endif
    if (!block) {
      header.mappedBytes = 0;
      block = std::calloc(1, total);
      if (!block) return nullptr;
    }
    std::memcpy(block, &header, sizeof header);
    return static_cast<uint8_t*>(block) + kHeaderBytes;
  }
  void free(void* p) override {
    if (!p) return;
    uint8_t* block = static_cast<uint8_t*>(p) - kHeaderBytes;
    Header header;
    std::memcpy(&header, block, sizeof header);
    if (header.mappedBytes) {
      unmapLargeBlock(block, header.mappedBytes);
    } else {
      std::free(block);
    }
  }

 private:
  struct Header {
    size_t mappedBytes;  // 0 for a block from calloc
  };
  static constexpr size_t kHeaderBytes = alignof(std::max_align_t);
  static_assert(sizeof(Header) <= kHeaderBytes);
};
}  // namespace

}  // namespace _Orv_Internal_NS_

namespace Orvane {

namespace {
constinit OnceFlag defaultAllocatorOnce;
// Never destroyed: arrays in other static objects may give blocks back after exit handlers ran.
std::atomic<MemoryAllocator*> defaultAllocator{nullptr};
void createDefaultAllocator() {
  defaultAllocator.store(new _Orv_Internal_NS_::BuiltinMemoryAllocator, std::memory_order_release);
}
}  // namespace

MemoryAllocator* MemoryAllocator::getLargeBlocks() {
  // Never destroyed, like the default allocator.
  static MemoryAllocator* const allocator = new _Orv_Internal_NS_::LargeBlockAllocator;
  return allocator;
}

MemoryAllocator* MemoryAllocator::getDefault() {
  MemoryAllocator* a = defaultAllocator.load(std::memory_order_acquire);
  if (!a) {
    callOnce(defaultAllocatorOnce, createDefaultAllocator);
    a = defaultAllocator.load(std::memory_order_acquire);
  }
  return a;
}

namespace _Orv_Internal_NS_array {

void throwTooLarge(const char* elementType, int mode, const char* file, int line) {
  String func = String::format("Orvane::SimpleArray<%s,%d>::_malloc", elementType, mode);
  throw Exception(errOperationFailed,
                  "SimpleArray: The size of the memory block exceeds 2GB, we could not deal with the request!",
                  file, line, func.c_str());
}

void throwOutOfMemory(const char* elementType, int mode, const char* file, int line) {
  String func = String::format("Orvane::SimpleArray<%s,%d>::_malloc", elementType, mode);
  throw Exception(errOutOfMemory, "SimpleArray: Out of memory!", file, line, func.c_str());
}

void secureZero(void* p, size_t n) {
  if (p && n) explicit_bzero(p, n);
}

}  // namespace _Orv_Internal_NS_array
}  // namespace Orvane
