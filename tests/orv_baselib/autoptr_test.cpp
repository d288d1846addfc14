// Counted objects, AutoPtr, Mutex, AutoLock and callOnce, including their behaviour across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "orv_autoptr.h"

using namespace Orvane;

namespace {

// A counted node that records how often it was destroyed.
struct Node : Referable {
  explicit Node(int v, std::atomic<int>* deaths = nullptr) : value(v), deaths_(deaths) {}
  ~Node() override {
    if (deaths_) ++*deaths_;
  }
  int value;
  AutoPtr<Node> next;
  std::atomic<int>* deaths_;
};

struct PlainNode : ReferableNoTS {
  explicit PlainNode(int* deaths) : deaths_(deaths) {}
  ~PlainNode() override { ++*deaths_; }
  int* deaths_;
};

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Threads and rounds of the contention tests.
constexpr int kThreads = 4;
constexpr int kRounds = 20000;

// Runs `round` kRounds times on each of kThreads threads at once and waits for them.
template <class Round>
void onThreadsAtOnce(Round round) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) round();
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace

TEST(AutoPtr, AssigningTheNextOfTheHeldObjectKeepsTheNextAlive) {
  // Only the old head keeps its successor alive: the new reference must be taken before the old
  // one is released (ASan reports the use after free otherwise).
  std::atomic<int> deaths{0};
  AutoPtr<Node> head = new Node(1, &deaths);
  head->next = new Node(2, &deaths);
  head->next->next = new Node(3, &deaths);
  head = head->next;
  ASSERT_TRUE(head);
  EXPECT_EQ(head->value, 2);
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(head->getRefCount(), 1);
  head = std::move(head->next);  // the move form has the same hazard
  ASSERT_TRUE(head);
  EXPECT_EQ(head->value, 3);
  EXPECT_EQ(deaths, 2);
  head = nullptr;
  EXPECT_EQ(deaths, 3);
}

TEST(AutoPtr, CountsAndDestroysExactlyOnce) {
  std::atomic<int> deaths{0};
  Node* raw = new Node(0, &deaths);
  AutoPtr<Node> a = raw;
  EXPECT_EQ(raw->getRefCount(), 1);
  a = raw;  // the pointer already held: nothing happens, even at count 1
  EXPECT_EQ(raw->getRefCount(), 1);
  AutoPtr<Node>& alias = a;
  a = alias;
  EXPECT_EQ(raw->getRefCount(), 1);
  a = std::move(alias);
  ASSERT_TRUE(a);
  EXPECT_EQ(raw->getRefCount(), 1);
  {
    AutoPtr<Node> b = a;
    AutoPtr<Node> c;
    c = b;
    EXPECT_EQ(raw->getRefCount(), 3);
    AutoPtr<Node> d = std::move(c);
    EXPECT_FALSE(c);
    EXPECT_EQ(raw->getRefCount(), 3);
  }
  EXPECT_EQ(raw->getRefCount(), 1);
  EXPECT_EQ(deaths, 0);
  a = nullptr;
  EXPECT_FALSE(a);
  EXPECT_EQ(deaths, 1);
}

TEST(AutoPtr, ReleaseOfTheLastReferenceReturnsZeroAfterDeletingItself) {
  // release must return the count it computed, not read it from the deleted object.
  std::atomic<int> deaths{0};
  Node* n = new Node(0, &deaths);
  EXPECT_EQ(n->addRef(), 1);
  EXPECT_EQ(n->addRef(), 2);
  EXPECT_EQ(n->release(), 1);
  EXPECT_EQ(n->release(), 0);
  EXPECT_EQ(deaths, 1);

  int plainDeaths = 0;
  PlainNode* p = new PlainNode(&plainDeaths);
  {
    AutoPtr<PlainNode> a = p;
    AutoPtr<PlainNode> b = a;
    EXPECT_EQ(p->getRefCount(), 2);
  }
  EXPECT_EQ(plainDeaths, 1);
}

TEST(AutoPtr, ThreadsTakingAndDroppingReferencesEndWithTheStartingCount) {
  std::atomic<int> deaths{0};
  AutoPtr<Node> shared = new Node(0, &deaths);
  onThreadsAtOnce([&] {
    AutoPtr<Node> local = shared.get();
    AutoPtr<Node> copy = local;
  });
  EXPECT_EQ(shared->getRefCount(), 1);
  EXPECT_EQ(deaths, 0);
}

TEST(AutoPtr, LastReleaseOnAnotherThreadDestroysOnce) {
  std::atomic<int> deaths{0};
  for (int round = 0; round < 200; ++round) {
    AutoPtr<Node> a = new Node(round, &deaths);
    AutoPtr<Node> b = a;
    std::thread t([moved = std::move(b)]() mutable { moved = nullptr; });
    a = nullptr;
    t.join();
  }
  EXPECT_EQ(deaths, 200);
}

namespace {
// A Lockable that counts its calls.
struct CountingLock : Lockable {
  void lock() override { ++locks; }
  void unlock() override { ++unlocks; }
  int locks = 0;
  int unlocks = 0;
};
}  // namespace

TEST(Mutex, AutoLockLocksOnceAndUnlocksOnce) {
  {
    AutoLock none(nullptr);  // does nothing at construction and destruction
    none.unlockNow();
  }
  CountingLock l;
  {
    AutoLock scope(&l);
    EXPECT_EQ(l.locks, 1);
    scope.unlockNow();
    EXPECT_EQ(l.unlocks, 1);
  }
  EXPECT_EQ(l.unlocks, 1) << "an explicitly released scope lock must not unlock again";
  try {
    AutoLock scope(&l);
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(l.locks, 2);
  EXPECT_EQ(l.unlocks, 2);
}

TEST(Mutex, IsRecursiveAndExcludesOtherThreads) {
  Mutex m;
  m.lock();
  m.lock();  // the holder may lock again
  std::atomic<bool> otherGotIt{false};
  std::thread other([&] {
    AutoLock l(&m);
    otherGotIt = true;
  });
  sleepMs(30);
  EXPECT_FALSE(otherGotIt) << "another thread entered a held mutex";
  m.unlock();
  sleepMs(30);
  EXPECT_FALSE(otherGotIt) << "one unlock of two released the mutex";
  m.unlock();
  other.join();
  EXPECT_TRUE(otherGotIt);
}

TEST(Mutex, SerialisesUpdatesOfPlainData) {
  Mutex m;
  int64_t counter = 0;  // plain on purpose: ThreadSanitizer checks the mutex protects it
  onThreadsAtOnce([&] {
    AutoLock outer(&m);
    AutoLock inner(&m);
    ++counter;
  });
  EXPECT_EQ(counter, int64_t(kThreads) * kRounds);
}

TEST(Mutex, RegexMutexIsOneObjectForAllThreads) {
  std::vector<Mutex*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&seen, t] { seen[t] = _Orv_Internal_NS_::getRegexMutex(); });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (Mutex* m : seen) EXPECT_EQ(m, seen[0]);
  AutoLock l(seen[0]);
}

namespace {
std::atomic<int> plainInitRuns{0};
std::atomic<int> plainInitThrows{0};
void plainInit() {
  ++plainInitRuns;
  if (plainInitThrows > 0) {
    --plainInitThrows;
    throw std::runtime_error("init failed");
  }
}
}  // namespace

TEST(CallOnce, AfterAThrowTheNextCallRunsTheInitialiser) {
  // Function-pointer form, the one the library's getters use.
  static constinit OnceFlag flag;
  plainInitThrows = 1;
  EXPECT_THROW(callOnce(flag, plainInit), std::runtime_error);
  EXPECT_EQ(flag.done.load(), 0);
  callOnce(flag, plainInit);
  callOnce(flag, plainInit);
  EXPECT_EQ(plainInitRuns, 2);
  EXPECT_EQ(flag.done.load(), 1);
}

TEST(CallOnce, ThreeStates) {
  struct Case {
    const char* name;
    int throwsFirst;  // how many initialisers throw before one succeeds
    int threads;
  };
  const Case cases[] = {
      {"the first call throws, the second runs", 1, 1},
      {"one thread throws while the others wait, then one of them runs", 1, 4},
      {"two throws in a row, then a waiter runs", 2, 4},
      {"two threads: runs once, neither returns early", 0, 2},
      {"eight threads: runs once, none returns early", 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnceFlag flag;  // zero, like a static flag before first use
    std::atomic<int> runs{0};
    std::atomic<int> throwsLeft{c.throwsFirst};
    std::atomic<bool> finished{false};
    std::atomic<int> arrived{0};
    std::atomic<int> thrown{0};
    std::atomic<int> returnedEarly{0};
    auto init = [&] {
      ++runs;
      // Hold the flag in the running state until every thread has arrived and had time to
      // start waiting.
      while (arrived.load() < c.threads) std::this_thread::yield();
      sleepMs(20);
      if (throwsLeft.fetch_sub(1) > 0) throw std::runtime_error("init failed");
      finished = true;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
      threads.emplace_back([&] {
        ++arrived;
        for (;;) {
          try {
            callOnce(flag, init);
            break;
          } catch (const std::runtime_error&) {
            ++thrown;
            // A single thread retries by itself; with several, the others take over.
            if (c.threads > 1) break;
          }
        }
        if (!finished) ++returnedEarly;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs, c.throwsFirst + 1);
    EXPECT_EQ(thrown, c.throwsFirst);
    EXPECT_TRUE(finished);
    EXPECT_EQ(flag.done.load(), 1);
    if (c.threads > 1) {
      // The threads that got an exception return without the result; every other one only
      // after the initialiser finished.
      EXPECT_EQ(returnedEarly, c.throwsFirst);
    } else {
      EXPECT_EQ(returnedEarly, 0);
    }
    callOnce(flag, [&] { ++runs; });
    EXPECT_EQ(runs, c.throwsFirst + 1) << "a finished flag ran the initialiser again";
  }
}
