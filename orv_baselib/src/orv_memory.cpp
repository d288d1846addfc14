// The default memory allocator and the array failure paths.
#include "orv_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "orv_string.h"

namespace _Orv_Internal_NS_ {

namespace {
class BuiltinMemoryAllocator : public Orvane::MemoryAllocator {
 public:
  void* allocate(size_t bytes) override { return std::malloc(bytes ? bytes : 1); }
  void free(void* p) override { std::free(p); }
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
