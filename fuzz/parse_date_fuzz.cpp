// Feeds outside bytes to Time::parseDateString: it either returns a time in 1970..3000 or throws
// errOperationFailed; anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "orv_error.h"
#include "orv_string.h"
#include "orv_time.h"

// Inputs longer than any header line a server sends are cut, keeping runs fast.
constexpr size_t kMaxInputBytes = 64 * 1024;
// 3000-12-31 23:59:59 UTC.
constexpr int64_t kLatestTime = 32535215999;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) size = kMaxInputBytes;
  const Orvane::String text(Orvane::Utf8Str(reinterpret_cast<const char*>(data)), static_cast<int32_t>(size));
  try {
    const int64_t t = Orvane::Time::parseDateString(text).getTime();
    if (t < 0 || t > kLatestTime) abort();
  } catch (const Orvane::Exception& e) {
    if (e.getErrorCode() != Orvane::errOperationFailed) abort();
  }
  return 0;
}
