// Fuzz target of the FGbz reader: the first byte gives the page's shape count, the rest is the payload.
#include <cstddef>
#include <cstdint>

#include "jb2/jb2_shape.h"
#include "orv_error.h"
#include "orv_stream.h"

using namespace Orvane::DjVu::JB2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Orvane::AutoPtr<JB2Page> page = JB2Page::create(64, 64);
  ShapeBitmap dot = ShapeBitmap::make(1, 1);
  dot.set(0, 0);
  for (uint32_t i = 0; i < data[0]; ++i) page->getShapes().add(Shape::create(dot, int32_t(i % 64), int32_t(i / 64)));
  for (auto& s : page->getShapes()) s->setColor(0x123456);
  Orvane::AutoPtr<Orvane::MemoryStorage> payload = Orvane::MemoryStorage::create(data + 1, size - 1);
  try {
    page->addFGbz(payload.get());
  } catch (const Orvane::Exception&) {
    // A refused payload leaves every colour as it was.
    for (const auto& s : page->getShapes()) {
      if (s->getColor() != 0x123456) __builtin_trap();
    }
    if (page->hasFGbz()) __builtin_trap();
  }
  return 0;
}
