// Decodes arbitrary bytes as a property set; what decodes must encode to bytes that decode to the
// same set (a set that re-encodes differently, or fails to, aborts).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "djv_propertyset.h"
#include "orv_error.h"
#include "orv_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Orvane;
  AutoPtr<MemoryStorage> input = MemoryStorage::create(data, size);
  AutoPtr<DjVu::PropertySet> set = DjVu::PropertySet::create();
  try {
    set->decode(input.get());
  } catch (const Exception&) {
    return 0;
  }
  AutoPtr<MemoryStorage> encoded = MemoryStorage::create();
  try {
    set->encode(encoded.get());
  } catch (const Exception&) {
    // Only a text of exactly 65535 bytes is refused, and the decoder never yields one.
    std::abort();
  }
  encoded->setPos(0);
  AutoPtr<DjVu::PropertySet> back = DjVu::PropertySet::create(encoded.get());
  if (!back->isIdenticalTo(set.get())) std::abort();
  return 0;
}
