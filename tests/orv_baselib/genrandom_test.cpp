// Random bytes and protected strings: draws that fill the buffer, failures of the system, round
// trips of protected texts, the protection key's memory, and damaged blobs.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "orv_error.h"
#include "orv_genrandom.h"
#include "failure_of.h"
#include "orv_test_util.h"

using namespace Orvane;

namespace {

std::string toStd(const String& s) { return std::string(s.getBuffer(), size_t(s.getLength())); }

using orv_test::failureOf;

TEST(RandomBytes, TwoDrawsDiffer) {
  uint8_t a[16], b[16];
  generateRandomBytes(a, sizeof a);
  generateRandomBytes(b, sizeof b);
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  generateRandomBytes(nullptr, 0);  // nothing to fill: no system call, no failure
}

TEST(RandomBytes, ALargeDrawFillsEveryByte) {
  // More than the 32 MiB that one getrandom call gives at most, so the short-read loop runs.
  const size_t size = (size_t(32) << 20) + 4099;
  std::vector<uint8_t> buf(size);
  for (uint8_t fill : {uint8_t(0x00), uint8_t(0xA5)}) {
    memset(buf.data(), fill, size);
    generateRandomBytes(buf.data(), size);
    // A 16-byte run left as it was would be a chance of 2^-128: it means the bytes were not filled.
    size_t untouched = 0;
    for (size_t at = 0; at + 16 <= size; at += 16) {
      bool same = true;
      for (size_t i = 0; i < 16 && same; ++i) same = buf[at + i] == fill;
      untouched += same;
    }
    EXPECT_EQ(untouched, 0u) << "fill " << int(fill);
    bool tailSame = true;
    for (size_t i = size - 16; i < size; ++i) tailSame = tailSame && buf[i] == fill;
    EXPECT_FALSE(tailSame);
  }
}

TEST(RandomBytes, ASystemFailureThrowsTheErrnoForm) {
  // Memory that the kernel cannot write: getrandom fails with EFAULT.
  const long page = sysconf(_SC_PAGESIZE);
  void* block = mmap(nullptr, size_t(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  const auto failure = failureOf([&] { generateRandomBytes(block, 16); });
  munmap(block, size_t(page));
  EXPECT_EQ(failure.first, getErrorCodeFromErrno(EFAULT));
  EXPECT_NE(failure.second.find("on getrandom"), std::string::npos) << failure.second;
}

TEST(ProtectedString, RoundTripsAnyText) {
  const std::string texts[] = {
      "p",
      "correct horse battery staple",
      "Grüße aus Köln — пароль — 日本語 — 🎉",
      std::string("embedded\0zero", 13),
      std::string(100000, 'k'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    const String value(Utf8Str(text.data()), int32_t(text.size()));
    ByteArray blob;
    protectString(value, blob);
    EXPECT_TRUE(blob.isSecure());
    EXPECT_EQ(blob.getSize(), text.size() + 28u);  // nonce, ciphertext, tag
    // The text is not in the blob.
    const std::string raw(reinterpret_cast<const char*>(blob.getBuffer()), blob.getSize());
    if (text.size() >= 4) {
      EXPECT_EQ(raw.find(text), std::string::npos);
    }
    EXPECT_EQ(toStd(unprotectString(blob)), text);
    // A fresh nonce every time: the same text never gives the same blob.
    const ByteArray again = protectString(value);
    EXPECT_TRUE(again.isSecure());
    ASSERT_EQ(again.getSize(), blob.getSize());
    EXPECT_NE(memcmp(again.getBuffer(), blob.getBuffer(), blob.getSize()), 0);
    EXPECT_EQ(toStd(unprotectString(again)), text);
  }
}

TEST(ProtectedString, EmptyTextAndEmptyArray) {
  ByteArray blob;
  protectString(String(Utf8Str("old")), blob);
  ASSERT_FALSE(blob.isEmpty());
  protectString(String(), blob);
  EXPECT_TRUE(blob.isEmpty());
  EXPECT_TRUE(blob.isSecure());
  EXPECT_TRUE(protectString(String(Utf8Str(""))).isEmpty());
  EXPECT_TRUE(unprotectString(ByteArray()).isEmpty());
}

TEST(ProtectedString, ADamagedBlobIsRefused) {
  const ByteArray good = protectString(String(Utf8Str("s3cret password")));
  const uint32_t size = good.getSize();
  struct Case {
    const char* name;
    uint32_t flip;    // byte to change, or size for none
    uint32_t keep;    // bytes kept
    const char* text;
  };
  const Case cases[] = {
      {"a changed nonce byte", 0, size, "fails its authentication"},
      {"a changed ciphertext byte", 14, size, "fails its authentication"},
      {"a changed tag byte", size - 1, size, "fails its authentication"},
      {"the last byte cut off", size, size - 1, "fails its authentication"},
      {"one byte short of a nonce and a tag", size, 27, "too short"},
      {"a single byte", size, 1, "too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteArray bad;
    bad.add(good.getBuffer(), c.keep);
    if (c.flip < c.keep) bad[c.flip] ^= 0x01;
    const auto failure = failureOf([&] { unprotectString(bad); });
    EXPECT_EQ(failure.first, errDataBroken);
    EXPECT_NE(failure.second.find(c.text), std::string::npos) << failure.second;
  }
  // A blob of nonce and tag only authenticates nothing we made: refused too.
  ByteArray bare(28, 28);
  memset(bare.getBuffer(), 0, 28);
  EXPECT_EQ(failureOf([&] { unprotectString(bare); }).first, errDataBroken);
}

TEST(ProtectedString, TheKeyLivesInLockedMemoryLeftOutOfCoreDumps) {
  protectString(String(Utf8Str("make the key")));
  // The key has a writable page of its own with the "dd" (no dump) flag, locked ("lo") where the
  // limit allows it. AddressSanitizer turns mlock into a no-op, so that build checks "dd" only.
#ifdef __SANITIZE_ADDRESS__
  const bool expectLocked = false;
#else
  struct rlimit limit {};
  ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &limit), 0);
  const bool expectLocked = limit.rlim_cur >= rlim_t(sysconf(_SC_PAGESIZE));
#endif
  const long pageKb = sysconf(_SC_PAGESIZE) / 1024;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  long sizeKb = -1;
  bool found = false;
  while (std::getline(smaps, line)) {
    if (line.rfind("Size:", 0) == 0) sizeKb = std::stol(line.substr(5));
    if (line.rfind("VmFlags:", 0) != 0) continue;
    const bool writable = line.find(" wr") != std::string::npos;
    const bool noDump = line.find(" dd") != std::string::npos;
    const bool locked = line.find(" lo") != std::string::npos;
    if (sizeKb == pageKb && writable && noDump && (locked || !expectLocked)) found = true;
  }
  EXPECT_TRUE(found) << "no one-page mapping marked dd" << (expectLocked ? " and lo" : "");
}

TEST(ProtectedString, ThreadsProtectAtTheSameTime) {
  constexpr int kThreads = 8;
  std::atomic<int> ok{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      const std::string text = "thread " + std::to_string(t);
      for (int i = 0; i < 50; ++i) {
        if (toStd(unprotectString(protectString(String(Utf8Str(text.c_str()))))) != text) return;
      }
      ++ok;
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), kThreads);
}

}  // namespace
