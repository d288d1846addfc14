// Reference-counted base classes, the AutoPtr smart pointer, locks and call-once.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace Orvane {

// Base of every shared heap object: an atomic count that starts at 0; the release that brings it
// back to 0 deletes the object through its virtual destructor.
class Referable {
 public:
  Referable() = default;
  Referable(const Referable&) = delete;
  Referable& operator=(const Referable&) = delete;
  virtual ~Referable() = default;

  int32_t addRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t release() {
    // The new count is kept in a local: after `delete this` no member may be read.
    const int32_t now = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (now == 0) delete this;
    return now;
  }
  int32_t getRefCount() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> count_{0};
};

// The same with a plain count, for objects that never cross threads.
class ReferableNoTS {
 public:
  ReferableNoTS() = default;
  ReferableNoTS(const ReferableNoTS&) = delete;
  ReferableNoTS& operator=(const ReferableNoTS&) = delete;
  virtual ~ReferableNoTS() = default;

  int32_t addRef() { return ++count_; }
  int32_t release() {
    const int32_t now = --count_;
    if (now == 0) delete this;
    return now;
  }
  int32_t getRefCount() const { return count_; }

 private:
  int32_t count_ = 0;
};

// The one smart pointer: holds one reference to a Referable or ReferableNoTS object (or null).
// Member access does not test the pointer; callers test it wherever it can be null.
template <class T>
class AutoPtr {
 public:
  AutoPtr() = default;
  AutoPtr(T* p) : p_(p) {  // NOLINT(google-explicit-constructor): held like a raw pointer
    if (p_) p_->addRef();
  }
  AutoPtr(const AutoPtr& other) : AutoPtr(other.p_) {}
  // Takes over the other's reference; the other becomes null.
  AutoPtr(AutoPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  template <class U>
  AutoPtr(const AutoPtr<U>& other) : AutoPtr(other.get()) {}  // NOLINT(google-explicit-constructor)
  ~AutoPtr() {
    if (p_) {
      T* old = p_;
      p_ = nullptr;
      old->release();
    }
  }

  // Takes a reference to `p` before releasing the held object, so an object that only the old
  // one keeps alive (p = p->next) survives the assignment.
  AutoPtr& assign(T* p) {
    if (p == p_) return *this;
    if (p) p->addRef();
    T* old = p_;
    p_ = p;
    if (old) old->release();
    return *this;
  }
  AutoPtr& operator=(T* p) { return assign(p); }
  AutoPtr& operator=(const AutoPtr& other) { return assign(other.p_); }
  // Takes over the other's reference before releasing the held object (p = std::move(p->next)).
  AutoPtr& operator=(AutoPtr&& other) noexcept {
    if (this == &other) return *this;
    T* old = p_;
    p_ = other.p_;
    other.p_ = nullptr;
    if (old) old->release();
    return *this;
  }
  template <class U>
  AutoPtr& operator=(const AutoPtr<U>& other) {
    return assign(other.get());
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const AutoPtr& other) const { return p_ == other.p_; }
  bool operator==(const T* p) const { return p_ == p; }

 private:
  T* p_ = nullptr;
};

// Interface of everything that can be locked: storages, streams, chunks, data objects.
class Lockable {
 public:
  virtual void lock() = 0;
  virtual void unlock() = 0;
  virtual ~Lockable() = default;
};

// Recursive mutex: the holder may lock again; every lock needs its unlock.
class Mutex : public Lockable {
 public:
  Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex() override;
  void lock() override;
  void unlock() override;

 private:
  struct Impl;
  Impl* impl_;
};

// Holds a Lockable locked for a scope; a null Lockable does nothing.
class AutoLock {
 public:
  explicit AutoLock(Lockable* l) : l_(l) {
    if (l_) l_->lock();
  }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;
  ~AutoLock() { unlockNow(); }
  // Unlocks at once and clears the scope lock, so the destructor does not unlock again.
  void unlockNow() {
    if (l_) {
      Lockable* l = l_;
      l_ = nullptr;
      l->unlock();
    }
  }

 private:
  Lockable* l_;
};

// State of a call-once flag: kept in static storage, zero before first use.
struct OnceFlag {
  std::atomic<int32_t> done{0};     // 1 once the initialiser has finished
  std::atomic<int32_t> entered{0};  // 1 while an initialiser runs
};

// Runs `init` exactly once per flag for the whole process. Late callers wait until it has
// finished. When `init` throws, the flag goes back to idle, the exception reaches the thread that
// ran it, and the next waiting or later caller runs `init` again.
void callOnce(OnceFlag& flag, void (*init)());
// The protocol behind callOnce: runs init(context) once per flag, with the same rules.
void callOnceWith(OnceFlag& flag, void (*init)(void*), void* context);
// The same with any callable, e.g. a lambda with captures.
template <class F>
void callOnce(OnceFlag& flag, F&& init) {
  using Fn = std::remove_reference_t<F>;
  if (flag.done.load(std::memory_order_acquire) != 0) return;
  callOnceWith(flag, [](void* f) { (*static_cast<Fn*>(f))(); }, const_cast<void*>(static_cast<const void*>(&init)));
}

}  // namespace Orvane

namespace _Orv_Internal_NS_ {
// The process-wide mutex around every compile and free of a regular expression; created on first
// use and never destroyed. Null only when its allocation failed.
Orvane::Mutex* getRegexMutex();
}  // namespace _Orv_Internal_NS_
