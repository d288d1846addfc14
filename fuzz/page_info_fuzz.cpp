// Fuzz target: the INFO reader over arbitrary bytes. What reads back is written again and must
// read back to the same fields.
#include <cstdint>
#include <cstdlib>

#include "chunkmanager/page_info.h"
#include "orv_error.h"

using namespace Orvane;
using namespace Orvane::DjVu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PageInfo info;
  try {
    AutoPtr<MemoryStorage> in = MemoryStorage::create(data, size);
    readPageInfo(in.get(), info);
  } catch (const Exception&) {
    return 0;
  }
  AutoPtr<Chunk> chunk = createInfoChunk(info);
  PageInfo back;
  Chunk::getPageInfo(chunk.get(), back);
  if (back.width != info.width || back.height != info.height || back.minorVersion != info.minorVersion ||
      back.majorVersion != info.majorVersion || back.dpi != info.dpi || back.gamma != info.gamma ||
      back.flags != info.flags) {
    std::abort();
  }
  return 0;
}
