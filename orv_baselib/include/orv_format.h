// The library's own printf-style formatting engine.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace _Orv_Internal_NS_ {

// Size of the stack buffer formatting starts in.
constexpr uint32_t kFormatStackBuffer = 200;

// Output accumulator: starts in the caller's stack buffer, then grows on the heap.
class FormatBuffer {
 public:
  FormatBuffer(char* stackBuffer, uint32_t size);
  FormatBuffer(const FormatBuffer&) = delete;
  FormatBuffer& operator=(const FormatBuffer&) = delete;
  ~FormatBuffer();
  // Appends n bytes; a failed growth drops the buffer and later bytes are not kept.
  void append(const char* bytes, int64_t n);
  // Hands the text out as a heap block (free with free()), or null when memory ran out.
  char* detach();
  const char* data() const { return buffer_; }
  uint32_t length() const { return length_; }
  uint32_t total() const { return total_; }

 private:
  char* initial_;
  char* buffer_;
  uint32_t length_ = 0;
  uint32_t total_ = 0;
  uint32_t capacity_;
};

// Formats into `out`; returns the bytes produced or -1 (a lone trailing "%", or a failed
// allocation for a quoted text).
int formatToBuffer(va_list args, const char* format, FormatBuffer& out);
// Formats into a heap text (free with free()), or null when memory ran out.
char* formatAlloc(char* stackBuffer, va_list args, const char* format);
char* vformat(va_list args, const char* format);

// Test hook: when set, the engine's heap growth asks it instead of malloc.
using FormatAllocHook = void* (*)(size_t);
void setFormatAllocHook(FormatAllocHook hook);

}  // namespace _Orv_Internal_NS_
