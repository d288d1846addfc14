// Large blocks mapped for transparent huge pages.
#include <sys/mman.h>

#include <cstdint>

#include "orv_posix.h"

namespace _Orv_Internal_NS_ {

namespace {
// The transparent huge page of x86-64 and of 4 KiB-page arm64 kernels: every aligned stretch of
// this size inside a mapping can be backed by one.
constexpr size_t kHugePageBytes = size_t(2) << 20;

size_t roundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }
}  // namespace

void* mapLargeBlock(size_t bytes, size_t* mappedBytes) {
  if (bytes == 0 || bytes > SIZE_MAX / 2) return nullptr;
  // Whole huge pages: a page fault costs tens of microseconds on a virtual machine, and a part of
  // a huge page would take one per 4 KiB.
  const size_t length = roundUp(bytes, kHugePageBytes);
  // One huge page more than needed, so that an aligned start lies inside; the rest is given back.
  void* raw = mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = roundUp(first, kHugePageBytes);
  const uintptr_t end = first + length + kHugePageBytes;
  if (start > first) munmap(raw, start - first);
  if (end > start + length) munmap(reinterpret_cast<void*>(start + length), end - (start + length));
  // Advice only: without huge pages the block works with small ones.
  madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
  *mappedBytes = length;
  return reinterpret_cast<void*>(start);
}

void unmapLargeBlock(void* block, size_t mappedBytes) {
  if (block) munmap(block, mappedBytes);
}

}  // namespace _Orv_Internal_NS_
