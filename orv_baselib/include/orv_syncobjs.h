// Locks over system objects: a mutex shared between processes by name, and a counting semaphore.
#pragma once

#include <cstdint>

#include "orv_autoptr.h"
#include "orv_string.h"

namespace Orvane {

// A mutex that every process opening the same name shares: an exclusive flock on the lock file
// "<lock folder>/Orvane-<name>.lock" (/run/lock when it may be written, else the temporary folder),
// made mode 0600. A holder that dies releases it. The owning thread may lock again; every lock needs
// its unlock.
class NamedMutex : public Lockable {
 public:
  // Opens (creates) the lock file; failure throws the errno form. '/' in the name becomes '_'.
  explicit NamedMutex(const String& name);
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  // Closes the file, which releases a lock still held.
  ~NamedMutex() override;
  // Waits without time-out; a failed wait throws errLockFailed (5004).
  void lock() override;
  // Only the owning thread may unlock; any other call throws errUnlockFailed (5005).
  void unlock() override;

 private:
  struct Impl;
  Impl* impl_;
};

// A counting semaphore of this process: lock waits for a unit and takes it, unlock gives one back.
class Semaphore : public Lockable {
 public:
  // `initialCount` units are free at first; a count above the system's maximum throws
  // errInvalidParam (7).
  explicit Semaphore(uint32_t initialCount = 0);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  ~Semaphore() override;
  // Waits without time-out (a signal does not end the wait); a failed wait throws errLockFailed (5004).
  void lock() override;
  // A failed release (the count at its maximum) throws errUnlockFailed (5005).
  void unlock() override;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace Orvane

namespace _Orv_Internal_NS_ {
// Test switch: the folder of the NamedMutex lock files; null restores the default.
void setLockDirectoryForTest(const char* path);
}  // namespace _Orv_Internal_NS_
