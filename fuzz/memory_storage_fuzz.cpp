// Fuzz target of the memory storage and of String and value reading from a stream: the input is
// a program of storage operations followed by bytes that are read back as strings and values.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "orv_stream.h"

using namespace Orvane;

namespace {

// Largest position the program moves to: keeps every write inside a small block.
constexpr uint32_t kMaxFuzzPos = 1 << 16;

uint32_t take32(const uint8_t*& p, const uint8_t* end) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && p < end; ++i) v = (v << 8) | *p++;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  // The program: up to 16 operations, each an opcode and a 32-bit argument.
  AutoPtr<MemoryStorage> s = MemoryStorage::create();
  AutoPtr<Storage> dup;
  for (int op = 0; op < 16 && p < end; ++op) {
    const uint8_t code = *p++;
    const uint32_t arg = take32(p, end);
    try {
      switch (code % 8) {
        case 0: s->setPos(arg % kMaxFuzzPos); break;
        case 1: s->setPosRelative(int32_t(arg)); break;
        case 2: s->setPosFromEnd(int32_t(arg)); break;
        case 3: s->setEof(); break;
        case 4: {
          const size_t n = size_t(end - p) < (arg & 0xFF) ? size_t(end - p) : (arg & 0xFF);
          s->writeBytes(p, n);
          p += n;
          break;
        }
        case 5: {
          uint8_t buf[256];
          s->readBytes(buf, arg & 0xFF, (arg & 0x100) != 0);
          break;
        }
        case 6: dup = s->duplicate(); break;
        case 7: s->setReadOnly((arg & 1) != 0); break;
      }
    } catch (const Exception&) {
    }
  }
  s = nullptr;
  if (dup) {
    // The duplicate keeps the bytes alive after the original is gone.
    uint8_t buf[64];
    dup->setPos(0);
    dup->readBytes(buf, sizeof buf, false);
  }
  // The rest as a stream of strings and 64-bit values.
  AutoPtr<MemoryStorage> in = MemoryStorage::create(p, size_t(end - p));
  try {
    for (;;) {
      String t;
      t.readFrom(in.get());
      _Orv_Internal_NS_::readUInt64BE(in.get());
    }
  } catch (const Exception&) {
  }
  return 0;
}
