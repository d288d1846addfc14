// Mutex, call-once and the process-wide regular-expression mutex.
#include <sched.h>

#include <mutex>

#include "orv_autoptr.h"

namespace Orvane {

struct Mutex::Impl {
  std::recursive_mutex m;
};

Mutex::Mutex() : impl_(new Impl) {}
Mutex::~Mutex() { delete impl_; }
void Mutex::lock() { impl_->m.lock(); }
void Mutex::unlock() { impl_->m.unlock(); }

namespace {
// States of OnceFlag::entered.
constexpr int32_t kOnceIdle = 0;
constexpr int32_t kOnceRunning = 1;
}  // namespace

void callOnce(OnceFlag& flag, void (*init)()) {
  for (;;) {
    if (flag.done.load(std::memory_order_acquire) != 0) return;
    int32_t expected = kOnceIdle;
    if (flag.entered.compare_exchange_strong(expected, kOnceRunning, std::memory_order_acq_rel)) {
      try {
        init();
      } catch (...) {
        flag.entered.store(kOnceIdle, std::memory_order_release);
        throw;
      }
      flag.done.store(1, std::memory_order_release);
      return;
    }
    // Another thread runs the initialiser: wait until it is done or has given up.
    while (flag.done.load(std::memory_order_acquire) == 0 &&
           flag.entered.load(std::memory_order_acquire) == kOnceRunning) {
      sched_yield();
    }
  }
}

}  // namespace Orvane

namespace _Orv_Internal_NS_ {

namespace {
constinit Orvane::OnceFlag regexMutexOnce;
Orvane::Mutex* regexMutex = nullptr;
void createRegexMutex() { regexMutex = new (std::nothrow) Orvane::Mutex; }
}  // namespace

Orvane::Mutex* getRegexMutex() {
  if (!__atomic_load_n(&regexMutex, __ATOMIC_ACQUIRE)) Orvane::callOnce(regexMutexOnce, createRegexMutex);
  return regexMutex;
}

}  // namespace _Orv_Internal_NS_
