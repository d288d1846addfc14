// Fuzz target: unprotectString over arbitrary bytes must refuse them with errDataBroken (no blob of
// this process can be guessed), and the same bytes taken as a text must come back unchanged
// through protectString and unprotectString.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "orv_error.h"
#include "orv_genrandom.h"

using namespace Orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Texts are 32-bit sized; larger inputs are not texts.
  if (size > (1u << 24)) return 0;
  ByteArray blob;
  blob.add(data, uint32_t(size));
  try {
    const String text = unprotectString(blob);
    // Only the empty array is accepted, as the empty text.
    if (size != 0 || !text.isEmpty()) std::abort();
  } catch (const Exception& e) {
    if (e.getErrorCode() != errDataBroken || size == 0) std::abort();
  }

  const String text = size ? String(Utf8Str(reinterpret_cast<const char*>(data)), int32_t(size)) : String();
  const ByteArray protectedText = protectString(text);
  if (size == 0 ? !protectedText.isEmpty() : !protectedText.isSecure()) std::abort();
  const String back = unprotectString(protectedText);
  if (back.getLength() != text.getLength()) std::abort();
  if (size && std::memcmp(back.getBuffer(), text.getBuffer(), size_t(size)) != 0) std::abort();
  return 0;
}
