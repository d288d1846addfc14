// The cancel request: one lock-free atomic of the process.
#include "orv_cancel.h"

#include <atomic>
#include <cstring>

#include "orv_misc.h"

namespace Orvane {

namespace {
std::atomic<int> gCancelRequest{0};
// Bytes filled between two checks: a few milliseconds, even when every page is touched first.
constexpr size_t kFillPiece = size_t(4) << 20;
static_assert(std::atomic<int>::is_always_lock_free, "the request is set from signal handlers");
}  // namespace

void requestCancel(int reason) noexcept {
  int none = 0;
  gCancelRequest.compare_exchange_strong(none, reason, std::memory_order_relaxed);
}

int getCancelRequest() noexcept { return gCancelRequest.load(std::memory_order_relaxed); }

void clearCancelRequest() noexcept { gCancelRequest.store(0, std::memory_order_relaxed); }

void throwIfCancelled() {
  const int reason = gCancelRequest.load(std::memory_order_relaxed);
  if (reason != 0) {
    ORV_THROW("Orvane::throwIfCancelled", errOperationFailed, String::format("Cancelled (reason %d).", reason));
  }
}

void fillCancellable(void* buffer, uint8_t value, size_t bytes) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (bytes > 0) {
    throwIfCancelled();
    const size_t n = bytes < kFillPiece ? bytes : kFillPiece;
    std::memset(p, value, n);
    p += n;
    bytes -= n;
  }
}

}  // namespace Orvane
