// What the zlib deflate and inflate streams share: buffer size, zlib's memory hooks, the failure form.
#pragma once

#include <zlib.h>

namespace _Orv_Internal_NS_zstream {

// Bytes handed to zlib per call: the compressed side is moved through a buffer of this size.
constexpr unsigned kBufferSize = 1024;

// A z_stream whose memory comes from the default MemoryAllocator; the rest zero.
void initStream(z_stream& z);

// Throws errOperationFailed "zlib(<result>): <text>\n" from `func`; the text is zlib's message,
// else our own for the results that carry none, else "error".
[[noreturn]] void throwZlib(const char* func, int result, const char* message);

}  // namespace _Orv_Internal_NS_zstream
