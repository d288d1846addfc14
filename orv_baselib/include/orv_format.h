// The library's own printf-style formatting engine.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace _Orv_Internal_NS_ {

// Size of the stack buffer formatting starts in.
constexpr uint32_t kFormatStackBuffer = 200;
// Longest text the engine builds: the String that receives it counts bytes in a signed 32-bit value.
constexpr uint32_t kMaxFormatBytes = 0x7FFFFFFF;

// Output accumulator: starts in the caller's stack buffer, then grows on the heap. Every buffer it
// leaves (the stack one included, at destruction) is zero-filled first.
class FormatBuffer {
 public:
  FormatBuffer(char* stackBuffer, uint32_t size);
  FormatBuffer(const FormatBuffer&) = delete;
  FormatBuffer& operator=(const FormatBuffer&) = delete;
  ~FormatBuffer();
  // Appends n bytes (nothing when n is not positive). Throws Orvane::Exception errOutOfMemory when
  // the buffer cannot grow or the text would exceed kMaxFormatBytes.
  void append(const char* bytes, int64_t n);
  // Appends n copies of one byte.
  void appendRepeated(char byte, int64_t n);
  // Hands the text out as a heap block (free with free()), or null when that block cannot be had.
  char* detach();
  const char* data() const { return buffer_; }
  uint32_t length() const { return length_; }
  uint32_t total() const { return total_; }

 private:
  void grow(uint64_t needed);

  char* initial_;
  char* buffer_;
  uint32_t length_ = 0;
  uint32_t total_ = 0;
  uint32_t capacity_;
  uint32_t initialSize_;
};

// Formats into `out`; returns the bytes produced, or -1 for a format that ends with a lone "%"
// (what came before it stays). Throws Orvane::Exception errOutOfMemory as append does.
int formatToBuffer(va_list args, const char* format, FormatBuffer& out);
// Formats into a heap text (free with free()), starting in a stack buffer of kFormatStackBuffer
// bytes; null when the final block cannot be allocated. Throws as formatToBuffer.
char* formatAlloc(char* stackBuffer, va_list args, const char* format);
// formatAlloc with its own stack buffer.
char* vformat(va_list args, const char* format);

// Test hook: when set, the engine's heap growth asks it instead of malloc (the block is still
// released with free()). Null restores malloc.
using FormatAllocHook = void* (*)(size_t);
void setFormatAllocHook(FormatAllocHook hook);

}  // namespace _Orv_Internal_NS_
