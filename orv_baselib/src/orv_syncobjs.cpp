// Mutex, call-once and the process-wide regular-expression mutex.
#include <sched.h>

#include <mutex>
#include <new>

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
// States of OnceFlag::entered: nobody runs the initialiser, or one thread runs it. `done` set
// to 1 is the third state.
constexpr int32_t kOnceIdle = 0;
constexpr int32_t kOnceRunning = 1;
}  // namespace

void callOnceWith(OnceFlag& flag, void (*init)(void*), void* context) {
  for (;;) {
    if (flag.done.load(std::memory_order_acquire) != 0) return;
    int32_t expected = kOnceIdle;
    if (flag.entered.compare_exchange_strong(expected, kOnceRunning, std::memory_order_acq_rel)) {
      try {
        init(context);
      } catch (...) {
        // Back to idle: a waiting or later caller runs the initialiser again.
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

void callOnce(OnceFlag& flag, void (*init)()) {
  if (flag.done.load(std::memory_order_acquire) != 0) return;
  callOnceWith(flag, [](void* f) { (*static_cast<void (**)()>(f))(); }, &init);
}

}  // namespace Orvane

namespace _Orv_Internal_NS_ {

namespace {
constinit Orvane::OnceFlag regexMutexOnce;
std::atomic<Orvane::Mutex*> regexMutex{nullptr};
void createRegexMutex() {
  Orvane::Mutex* m = nullptr;
  try {
    m = new Orvane::Mutex;
  } catch (const std::bad_alloc&) {
    // Users of the mutex then run unlocked.
  }
  regexMutex.store(m, std::memory_order_release);
}
}  // namespace

Orvane::Mutex* getRegexMutex() {
  Orvane::Mutex* m = regexMutex.load(std::memory_order_acquire);
  if (!m) {
    Orvane::callOnce(regexMutexOnce, createRegexMutex);
    m = regexMutex.load(std::memory_order_acquire);
  }
  return m;
}

}  // namespace _Orv_Internal_NS_
