// Cryptographically strong random bytes, and texts protected so that only this process reads them.
#pragma once

#include <cstddef>

#include "orv_memory.h"
#include "orv_string.h"

namespace Orvane {

// Fills `size` bytes at `buffer` from the kernel's random source; 0 bytes does nothing. A failure
// of the system throws the errno form (code from errno, text ending in "on getrandom").
void generateRandomBytes(void* buffer, size_t size);

// Protects the UTF-8 bytes of `text` (without a NUL) into `blob`, an opaque form that only
// unprotectString in this same process turns back into the text; the bytes are enciphered and
// authenticated with a key made once per process and kept in locked memory. The array is marked
// secure (wiped when freed). An empty text empties the array without any work. A failure throws
// errOperationFailed and leaves the array unchanged.
void protectString(const String& text, ByteArray& blob);
// The same, returning a new array.
ByteArray protectString(const String& text);

// The text that protectString made into `blob`; an empty array gives the empty string without
// any work. A blob too short to be one, or one that fails its authentication (damaged, or made by
// another process), throws errDataBroken; nothing is taken from bytes that were not recovered.
String unprotectString(const ByteArray& blob);

}  // namespace Orvane
