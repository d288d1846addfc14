// Semaphore and NamedMutex: waits that survive signals, ownership, and release by a dying holder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "orv_error.h"
#include "orv_syncobjs.h"
#include "orv_test_util.h"

using namespace Orvane;

namespace {

std::atomic<int> signalsSeen{0};
void countSignal(int) { signalsSeen.fetch_add(1); }

template <class Fn>
void expectCode(Fn fn, int32_t code) {
  try {
    fn();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), code) << e.what();
  }
}

// A lock folder of the test's own, removed afterwards.
class LockFolder {
 public:
  LockFolder() : path_(dir_.path()) {
    _Orv_Internal_NS_::setLockDirectoryForTest(path_.c_str());
  }
  ~LockFolder() { _Orv_Internal_NS_::setLockDirectoryForTest(nullptr); }
  std::string file(const char* name) const { return path_ + "/Orvane-" + name + ".lock"; }

 private:
  orv_test::TempDir dir_;
  std::string path_;
};

// True when another open file description could take the lock file right now.
bool lockFileIsFree(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

}  // namespace

TEST(Semaphore, CountsUnitsAndReportsAFullCount) {
  Semaphore s(2);
  s.lock();
  s.lock();
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    s.lock();
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken.load());
  s.unlock();
  waiter.join();
  EXPECT_TRUE(taken.load());

  Semaphore full(SEM_VALUE_MAX);
  expectCode([&] { full.unlock(); }, errUnlockFailed);
  expectCode([] { Semaphore tooMany(static_cast<uint32_t>(SEM_VALUE_MAX) + 1u); }, errInvalidParam);
}

TEST(Semaphore, SignalDuringTheWaitDoesNotEndIt) {
  struct sigaction action = {};
  struct sigaction old = {};
  action.sa_handler = countSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: sem_wait returns EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  signalsSeen = 0;

  Semaphore s(0);
  std::atomic<int> outcome{0};  // 1 returned, 2 threw
  std::thread waiter([&] {
    try {
      s.lock();
      outcome = 1;
    } catch (const Exception&) {
      outcome = 2;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pthread_kill(waiter.native_handle(), SIGUSR1);
  for (int i = 0; i < 200 && signalsSeen.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(signalsSeen.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(outcome.load(), 0) << "the wait ended on the signal";
  s.unlock();
  waiter.join();
  EXPECT_EQ(outcome.load(), 1);
  sigaction(SIGUSR1, &old, nullptr);
}

TEST(NamedMutex, OwnerRelocksAndOnlyTheOwnerUnlocks) {
  LockFolder folder;
  NamedMutex m(String("owner-test"));
  const std::string file = folder.file("owner-test");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  m.lock();
  m.lock();
  EXPECT_FALSE(lockFileIsFree(file));
  std::thread other([&] { expectCode([&] { m.unlock(); }, errUnlockFailed); });
  other.join();
  m.unlock();
  EXPECT_FALSE(lockFileIsFree(file)) << "released after one of two unlocks";
  m.unlock();
  EXPECT_TRUE(lockFileIsFree(file));
  expectCode([&] { m.unlock(); }, errUnlockFailed);
}

TEST(NamedMutex, ExcludesOtherThreadsAndObjectsOfTheSameName) {
  LockFolder folder;
  NamedMutex a(String("shared/name"));  // '/' becomes '_'
  NamedMutex b(String("shared/name"));
  a.lock();
  std::atomic<bool> inB{false};
  std::thread t([&] {
    b.lock();
    inB = true;
    b.unlock();
  });
  std::thread u([&] {
    a.lock();  // another thread on the same object waits as well
    a.unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(inB.load());
  a.unlock();
  t.join();
  u.join();
  EXPECT_TRUE(inB.load());
  EXPECT_TRUE(lockFileIsFree(folder.file("shared_name")));
}

TEST(NamedMutex, AHolderThatDiesReleasesIt) {
  LockFolder folder;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    NamedMutex m(String("dying"));
    m.lock();
    const char c = 'x';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    pause();  // killed while holding the lock
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_FALSE(lockFileIsFree(folder.file("dying")));
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  NamedMutex m(String("dying"));
  m.lock();  // returns: the dead holder's lock is gone
  m.unlock();
  close(ready[0]);
  close(ready[1]);
}
