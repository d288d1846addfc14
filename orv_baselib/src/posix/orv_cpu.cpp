// Processor feature test.
#include <atomic>

#include "orv_win32util.h"

namespace {
// A lone flag that orders no other data, so relaxed loads and stores suffice.
std::atomic<bool> forceNoSSE2{false};
}  // namespace

namespace Orvane_Win32 {

bool hasSSE2() {
  // A forced "no" wins over the hardware; builds for other processors always report false.
  if (forceNoSSE2.load(std::memory_order_relaxed)) return false;
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

}  // namespace Orvane_Win32

namespace _Orv_Internal_NS_ {
void setForceNoSSE2(bool force) { forceNoSSE2.store(force, std::memory_order_relaxed); }
}  // namespace _Orv_Internal_NS_
