// NamedMutex over flock on a lock file, Semaphore over an unnamed POSIX semaphore.
#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "orv_error.h"
#include "orv_syncobjs.h"

namespace {

// When non-null, this path overrides the system and temporary lock directories.
std::atomic<const char*> lockDirectoryForTest{nullptr};

constexpr const char* kSystemLockDirectory = "/run/lock";
// Lock files are the owner's alone.
constexpr mode_t kLockFileMode = 0600;

// Order: the test directory, then /run/lock if writable and searchable, then TMPDIR only if it is
// an absolute path, else /tmp.
std::string lockDirectory() {
  if (const char* forTest = lockDirectoryForTest.load()) return forTest;
  if (access(kSystemLockDirectory, W_OK | X_OK) == 0) return kSystemLockDirectory;
  const char* tmp = getenv("TMPDIR");
  return tmp && tmp[0] == '/' ? tmp : "/tmp";
}

}  // namespace

namespace Orvane {

struct NamedMutex::Impl {
  int fd = -1;
  std::mutex threads;  // held by the owning thread: flock does not exclude threads sharing the file
  // Atomic because lock reads it without holding threads; a default id means no thread owns the
  // lock.
  std::atomic<std::thread::id> owner{};
  uint32_t depth = 0;  // locks taken by the owner; touched only by the owner
};

// Slashes become underscores so the name stays one file in the directory, e.g. "a/b" gives
// Orvane-a_b.lock; O_NOFOLLOW refuses a symbolic link there.
NamedMutex::NamedMutex(const String& name) : impl_(new Impl) {
  std::string fileName(name.getBuffer(), static_cast<size_t>(name.getLength()));
  for (char& c : fileName)
    if (c == '/') c = '_';
  const std::string path = lockDirectory() + "/Orvane-" + fileName + ".lock";
  impl_->fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode);
  if (impl_->fd < 0) {
    // Keeps errno across the delete, so the thrown error reports why open failed.
    ErrnoSaver keep;
    delete impl_;
    ORV_THROW_ERRNO(String::format("on open \"%s\"", path.c_str()));
  }
}

NamedMutex::~NamedMutex() {
  close(impl_->fd);
  delete impl_;
}

void NamedMutex::lock() {
  const std::thread::id self = std::this_thread::get_id();
  // Reentrant: the owning thread only counts one more level and must unlock as many times.
  if (impl_->owner.load(std::memory_order_acquire) == self) {
    ++impl_->depth;
    return;
  }
  // The process mutex is taken before flock, so only one thread here waits on the file, and it
  // stays held until the last unlock.
  impl_->threads.lock();
  int r;
  do {
    r = flock(impl_->fd, LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // Releasing the mutex on failure keeps other threads from blocking behind a lock that was
    // never taken.
    impl_->threads.unlock();
    ORV_THROW_CODE("Orvane::NamedMutex::lock", errLockFailed);
  }
  impl_->depth = 1;
  impl_->owner.store(self, std::memory_order_release);
}

void NamedMutex::unlock() {
  // Throws when the caller is not the owner or holds no level.
  if (impl_->owner.load(std::memory_order_acquire) != std::this_thread::get_id() || impl_->depth == 0)
    ORV_THROW_CODE("Orvane::NamedMutex::unlock", errUnlockFailed);
  if (--impl_->depth > 0) return;
  // The owner is cleared before the file lock is dropped, and the mutex is released even when
  // flock fails, so other threads are never left blocked.
  impl_->owner.store(std::thread::id(), std::memory_order_release);
  const int r = flock(impl_->fd, LOCK_UN);
  impl_->threads.unlock();
  if (r != 0) ORV_THROW_CODE("Orvane::NamedMutex::unlock", errUnlockFailed);
}

struct Semaphore::Impl {
  sem_t sem;
};

// Counts above SEM_VALUE_MAX are refused before sem_init; a pshared of 0 shares the semaphore only
// among this process's threads.
Semaphore::Semaphore(uint32_t initialCount) : impl_(new Impl) {
  if (initialCount > static_cast<uint32_t>(SEM_VALUE_MAX) || sem_init(&impl_->sem, 0, initialCount) != 0) {
    delete impl_;
    ORV_THROW("Orvane::Semaphore::Semaphore", errInvalidParam, "Invalid semaphore count!");
  }
}

Semaphore::~Semaphore() {
  sem_destroy(&impl_->sem);
  delete impl_;
}

void Semaphore::lock() {
  // A wait interrupted by a signal is retried; any other error throws.
  while (sem_wait(&impl_->sem) != 0) {
    if (errno != EINTR) ORV_THROW_CODE("Orvane::Semaphore::lock", errLockFailed);
  }
}

void Semaphore::unlock() {
  if (sem_post(&impl_->sem) != 0) ORV_THROW_CODE("Orvane::Semaphore::unlock", errUnlockFailed);
}

}  // namespace Orvane

namespace _Orv_Internal_NS_ {
void setLockDirectoryForTest(const char* path) { lockDirectoryForTest.store(path); }
}  // namespace _Orv_Internal_NS_
