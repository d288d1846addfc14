// PROVISIONAL formatting over vsnprintf, until the library's own engine lands.
#include "orv_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace _Orv_Internal_NS_ {

namespace {
FormatAllocHook allocHook = nullptr;
}

void setFormatAllocHook(FormatAllocHook hook) { allocHook = hook; }

FormatBuffer::FormatBuffer(char* stackBuffer, uint32_t size)
    : initial_(stackBuffer), buffer_(stackBuffer), capacity_(size) {
  buffer_[0] = 0;
}

FormatBuffer::~FormatBuffer() {
  if (buffer_ && buffer_ != initial_) std::free(buffer_);
}

void FormatBuffer::append(const char* bytes, int64_t n) {
  if (n <= 0) return;
  total_ += uint32_t(n);
  if (!buffer_) return;
  if (uint64_t(capacity_) < uint64_t(length_) + n + 1) {
    const uint64_t cap = uint64_t(length_) + 2 * uint64_t(n) + 1;
    char* block = static_cast<char*>(allocHook ? allocHook(cap) : std::malloc(cap));
    if (block) std::memcpy(block, buffer_, length_);
    if (buffer_ != initial_) std::free(buffer_);
    buffer_ = block;
    capacity_ = uint32_t(cap);
    if (!buffer_) return;
  }
  std::memcpy(buffer_ + length_, bytes, size_t(n));
  length_ += uint32_t(n);
  buffer_[length_] = 0;
}

char* FormatBuffer::detach() {
  if (!buffer_) return nullptr;
  char* out = static_cast<char*>(std::malloc(length_ + 1));
  if (out) std::memcpy(out, buffer_, length_ + 1);
  return out;
}

int formatToBuffer(va_list args, const char* format, FormatBuffer& out) {
  va_list copy;
  va_copy(copy, args);
  char* text = nullptr;
  const int n = vasprintf(&text, format, copy);
  va_end(copy);
  if (n < 0) return -1;
  out.append(text, n);
  std::free(text);
  return n;
}

char* formatAlloc(char* stackBuffer, va_list args, const char* format) {
  FormatBuffer out(stackBuffer, kFormatStackBuffer);
  formatToBuffer(args, format, out);
  return out.detach();
}

char* vformat(va_list args, const char* format) {
  char stack[kFormatStackBuffer];
  return formatAlloc(stack, args, format);
}

}  // namespace _Orv_Internal_NS_
