// The cached remote storage over HTTP range requests: nginx serving files the test wrote, and the
// scripted server for short, cut, changing and malformed answers.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "failure_of.h"
#include "net_test_util.h"
#include "orv_cachedstorage.h"
#include "orv_diskstorage.h"
#include "orv_error.h"
#include "orv_genrandom.h"
#include "orv_http.h"

namespace {

using namespace Orvane;
using namespace orv_test;

constexpr uint64_t kBlock = 32768;

// The "bytes=a-b" of the nginx access log lines (request|status|range|...).
std::vector<std::pair<uint64_t, uint64_t>> rangesOf(const std::vector<std::string>& log) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const std::string& line : log) {
    const size_t at = line.find("|bytes=");
    if (at == std::string::npos) continue;
    const size_t dash = line.find('-', at);
    out.emplace_back(std::stoull(line.substr(at + 7, dash - at - 7)), std::stoull(line.substr(dash + 1)));
  }
  return out;
}

// Sizes of the nameless files this process holds open in `dir` (the caches made there).
std::vector<int64_t> openFilesIn(const std::string& dir) {
  std::vector<int64_t> sizes;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = d ? readdir(d) : nullptr) {
    char link[4096];
    const std::string fd = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(fd.c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = 0;
    struct stat st;
    if (std::string(link).rfind(dir + "/", 0) == 0 && stat(fd.c_str(), &st) == 0) sizes.push_back(st.st_size);
  }
  if (d) closedir(d);
  return sizes;
}

size_t entriesIn(const std::string& dir) {
  size_t n = 0;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
  if (d) closedir(d);
  return n;
}

std::string readAt(Storage* s, uint64_t pos, size_t n, bool readAll = false) {
  std::string out(n, '\0');
  s->setPos(pos);
  out.resize(s->readBytes(out.data(), n, readAll));
  return out;
}

class CachedStorage : public NetTest {
 protected:
  // A file of `n` random bytes in the document root.
  std::string randomFile(const std::string& name, size_t n) {
    std::string bytes(n, '\0');
    generateRandomBytes(bytes.data(), n);
    writeWholeFile(www() + "/" + name, bytes);
    return bytes;
  }
  // A TMPDIR of its own for the caches the test makes.
  std::string freshTmp() {
    const std::string dir = serverDir("tmp");
    setenv("TMPDIR", dir.c_str(), 1);
    return dir;
  }
  ~CachedStorage() override {
    unsetenv("TMPDIR");
    unsetenv("_KVMT_DEBUG_FILE");
    _Orv_Internal_NS_::setUnsizedAnswerCapForTest(0);
  }
};

TEST_F(CachedStorage, RandomReadsThenACopyGiveTheFileOverHttpAndHttps) {
  const size_t kSize = size_t(20) << 20;
  const std::string bytes = randomFile("big.bin", kSize);
  Nginx nginx(pki(), serverDir("nginx"), www());
  AutoPtr<HttpManager> m = manager();
  size_t logged = 0;
  for (Nginx::Listener l : {Nginx::kHttp, Nginx::kHttps}) {
    AutoPtr<AdvCachedStorage> s = m->createStorage(str(nginx.url("/big.bin", l)), 0, nullptr, nullptr);
    std::mt19937_64 random(20 + l);
    for (int i = 0; i < 60; ++i) {
      const uint64_t pos = random() % kSize;
      const size_t n = size_t(random() % 200000);
      ASSERT_EQ(readAt(s.get(), pos, n), bytes.substr(pos, n)) << "read " << n << " at " << pos;
    }
    EXPECT_EQ(s->getSize(), kSize);
    s->setPos(0);
    const std::string copy = path("copy.bin");
    {
      AutoPtr<DiskStorage> out = DiskStorage::create(str(copy), kAccessWrite, kCreateAlways);
      EXPECT_EQ(out->writeFrom(s.get(), size_t(1) << 20, nullptr, nullptr), kSize);
    }
    EXPECT_TRUE(s->isEof());
    EXPECT_EQ(sha256sumOf(copy), sha256sumOf(www() + "/big.bin")) << l;

    // Every request block-aligned, and no block asked twice.
    std::vector<std::string> log = nginx.accessLog(logged + 1);
    log.erase(log.begin(), log.begin() + long(logged));
    logged += log.size();
    std::set<uint64_t> blocks;
    for (const auto& r : rangesOf(log)) {
      EXPECT_EQ(r.first % kBlock, 0u) << r.first;
      EXPECT_EQ((r.second + 1) % kBlock, 0u) << r.second;
      for (uint64_t b = r.first / kBlock; b <= r.second / kBlock; ++b) {
        EXPECT_TRUE(blocks.insert(b).second) << "block " << b << " asked twice";
      }
    }
    EXPECT_EQ(blocks.size(), kSize / kBlock);
    EXPECT_EQ(rangesOf(log).size(), log.size());
  }
}

TEST_F(CachedStorage, BlocksSizeAndTimeAsTheServerGivesThem) {
  const std::string bytes = randomFile("f.bin", 100000);
  struct utimbuf times = {1500000000, 1500000000};
  ASSERT_EQ(utime((www() + "/f.bin").c_str(), &times), 0);
  Nginx nginx(pki(), serverDir("nginx"), www());
  AutoPtr<HttpManager> m = manager();
  AutoPtr<AdvCachedStorage> s = m->createStorage(str(nginx.url("/f.bin")), 0, nullptr, nullptr);
  EXPECT_EQ(s->getSize(), kSizeUndetermined);
  EXPECT_FALSE(s->isEof());
  EXPECT_EQ(readAt(s.get(), 40000, 10), bytes.substr(40000, 10));
  EXPECT_EQ(readAt(s.get(), 33000, 100), bytes.substr(33000, 100));
  std::vector<std::string> log = nginx.accessLog(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("|206|bytes=32768-65535|"), std::string::npos) << log[0];
  // The size from the total, the time from Last-Modified.
  EXPECT_EQ(s->getSize(), 100000u);
  EXPECT_EQ(s->getLastModified().getTime(), 1500000000);
  EXPECT_EQ(std::string(s->getName().c_str()), nginx.url("/f.bin"));
  // At the end: what is there, or the read-all failure.
  EXPECT_EQ(readAt(s.get(), 99990, 100), bytes.substr(99990, 10));
  const auto all = failureOf([&] { readAt(s.get(), 99990, 100, true); });
  EXPECT_EQ(all.first, errReadFailed);
  EXPECT_NE(all.second.find("Cannot read all of requested bytes!"), std::string::npos);
  EXPECT_EQ(readAt(s.get(), 100000, 10), "");
  EXPECT_TRUE(s->isEof());
  // 5000 becomes 8192, 0 becomes 1.
  s->setBlockSize(5000);
  EXPECT_EQ(readAt(s.get(), 8200, 1), bytes.substr(8200, 1));
  s->setBlockSize(0);
  EXPECT_EQ(readAt(s.get(), 3, 1), bytes.substr(3, 1));
  log = nginx.accessLog(4);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_NE(log[2].find("|bytes=8192-16383|"), std::string::npos) << log[2];
  EXPECT_NE(log[3].find("|bytes=3-3|"), std::string::npos) << log[3];
  // Every later request names the version of the first answer.
  EXPECT_NE(log[3].find("|\\x22"), std::string::npos) << log[3];  // nginx logs a quote as \x22

  const auto write = failureOf([&] { s->writeBytes("x", 1); });
  EXPECT_EQ(write.first, errNotImplemented);
  EXPECT_NE(write.second.find("CacheStorage::writeBytes is not implemented!"), std::string::npos);
  const auto eof = failureOf([&] { s->setEof(); });
  EXPECT_EQ(eof.first, errNotImplemented);
  EXPECT_NE(eof.second.find("CacheStorage::setEof is not implemented!"), std::string::npos);
  EXPECT_NE(failureOf([&] { s->duplicate(); }).first, 0);
  const auto ftp = failureOf([&] { m->createStorage(str("ftp://127.0.0.1/f.bin"), 0, nullptr, nullptr); });
  EXPECT_EQ(ftp.first, errInvalidParam);
  EXPECT_NE(ftp.second.find("Invalid protocol \"ftp\"\n"), std::string::npos) << ftp.second;
}

TEST_F(CachedStorage, AServerThatIgnoresRangesAnswersOnceWithTheWholeFile) {
  const std::string bytes = randomFile("f.bin", 100000);
  Nginx nginx(pki(), serverDir("nginx"), www(), "", "    max_ranges 0;\n");
  AutoPtr<HttpManager> m = manager();
  AutoPtr<AdvCachedStorage> s = m->createStorage(str(nginx.url("/f.bin")), 0, nullptr, nullptr);
  EXPECT_EQ(readAt(s.get(), 40000, 10), bytes.substr(40000, 10));
  EXPECT_EQ(s->getSize(), 100000u);
  EXPECT_EQ(readAt(s.get(), 0, 100000), bytes);
  const std::vector<std::string> log = nginx.accessLog(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("|200|bytes=32768-65535|"), std::string::npos) << log[0];
}

TEST_F(CachedStorage, AFileReplacedWhileReadingFailsInsteadOfMixingVersions) {
  randomFile("f.bin", 200000);
  Nginx nginx(pki(), serverDir("nginx"), www());
  AutoPtr<HttpManager> m = manager();
  AutoPtr<AdvCachedStorage> s = m->createStorage(str(nginx.url("/f.bin")), 0, nullptr, nullptr);
  readAt(s.get(), 0, 10);
  randomFile("f.bin", 200000);
  struct utimbuf later = {time(nullptr) + 60, time(nullptr) + 60};
  ASSERT_EQ(utime((www() + "/f.bin").c_str(), &later), 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto changed = failureOf([&] { readAt(s.get(), 100000, 10); });
    EXPECT_EQ(changed.first, errReadFailed);
    EXPECT_NE(changed.second.find("Resource changed while reading!"), std::string::npos) << changed.second;
  }
  // The first block is still served from the cache.
  EXPECT_EQ(readAt(s.get(), 0, 10).size(), 10u);
  EXPECT_EQ(nginx.accessLog(3).size(), 3u);
}

// The scripted server's answers to range requests, as the test writes them.
class RangeServer {
 public:
  using Answer = std::function<std::string(uint64_t first, uint64_t last, size_t index)>;
  explicit RangeServer(Answer answer)
      : server_([answer](const ScriptedServer::Request& r, size_t index, ScriptedServer::Connection& c) {
          const std::string range = r.header("Range");
          uint64_t first = 0;
          uint64_t last = 0;
          if (range.rfind("bytes=", 0) == 0) {
            first = std::stoull(range.substr(6));
            last = std::stoull(range.substr(range.find('-') + 1));
          }
          const std::string a = answer(first, last, index);
          if (a.rfind("CUT:", 0) == 0) {
            c.send(a.substr(4));
            c.close();
          } else {
            c.send(a);
          }
        }) {}
  std::string url(const std::string& path = "/r") const { return server_.url(path); }
  size_t requests() const { return server_.requests().size(); }
  std::vector<ScriptedServer::Request> seen() const { return server_.requests(); }

  static std::string partial(const std::string& contentRange, size_t n, const std::string& headers = "") {
    return ScriptedServer::answer("206 Partial Content", "Content-Range: " + contentRange + "\r\n" + headers,
                                  std::string(n, 'x'));
  }

 private:
  ScriptedServer server_;
};

TEST_F(CachedStorage, AnAnswerWithoutTheByteAtThePositionFailsTheRead) {
  RangeServer server([](uint64_t, uint64_t, size_t) { return RangeServer::partial("bytes 0-9/100000", 10); });
  AutoPtr<HttpManager> m = manager();
  AutoPtr<AdvCachedStorage> s = m->createStorage(str(server.url()), 0, nullptr, nullptr);
  EXPECT_EQ(readAt(s.get(), 0, 5), "xxxxx");
  for (bool readAll : {false, true}) {
    const auto failure = failureOf([&] { readAt(s.get(), 20, 10, readAll); });
    EXPECT_EQ(failure.first, errReadFailed);
    EXPECT_NE(failure.second.find("Cannot read all of requested bytes!"), std::string::npos) << failure.second;
  }
  EXPECT_LE(server.requests(), 3u);
  // A copy ends with the failure, not as if the resource ended.
  s->setPos(0);
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  EXPECT_EQ(failureOf([&] { out->writeFrom(s.get(), 4096, nullptr, nullptr); }).first, errReadFailed);
  EXPECT_LE(server.requests(), 4u);
}

TEST_F(CachedStorage, CutAnswersRecordNothing) {
  RangeServer partial([](uint64_t, uint64_t, size_t) {
    return "CUT:HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-32767/100000\r\nContent-Length: 32768\r\n\r\n" +
           std::string(1000, 'c');
  });
  RangeServer whole([](uint64_t, uint64_t, size_t) {
    return "CUT:HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(1000, 'w');
  });
  AutoPtr<HttpManager> m = manager();
  for (RangeServer* server : {&partial, &whole}) {
    AutoPtr<AdvCachedStorage> s = m->createStorage(str(server->url()), 0, nullptr, nullptr);
    EXPECT_EQ(failureOf([&] { readAt(s.get(), 0, 10); }).first, errOperationFailed);
    EXPECT_EQ(s->getSize(), kSizeUndetermined);
    EXPECT_EQ(failureOf([&] { readAt(s.get(), 0, 10); }).first, errOperationFailed);
    EXPECT_EQ(server->requests(), 2u);
  }
}

TEST_F(CachedStorage, AReadEndingPast2To64AsksNothing) {
  RangeServer server([](uint64_t, uint64_t, size_t) { return RangeServer::partial("bytes 0-9/10", 10); });
  AutoPtr<HttpManager> m = manager();
  AutoPtr<AdvCachedStorage> s = m->createStorage(str(server.url()), 0, nullptr, nullptr);
  s->setPos(UINT64_MAX - 9);
  char buffer[100];
  EXPECT_EQ(failureOf([&] { s->readBytes(buffer, sizeof buffer, false); }).first, errInvalidParam);
  s->setPos(UINT64_MAX - 200);
  EXPECT_EQ(failureOf([&] { s->readBytes(buffer, sizeof buffer, false); }).first, errInvalidParam);
  EXPECT_EQ(server.requests(), 0u);
}

TEST_F(CachedStorage, MalformedContentRangesAreRefusedBeforeAnythingIsWritten) {
  const std::string tmp = freshTmp();
  const struct {
    const char* what;
    std::string contentRange;
    uint64_t at;
    const char* text;
  } cases[] = {
      {"last before first", "bytes 32768-100/100000", 40000, "Invalid Content-Range format!"},
      {"a length that wraps", "bytes 0-18446744073709551615/*", 0, "Invalid Content-Range format!"},
      {"a total not above the last byte", "bytes 0-99/50", 0, "Invalid Content-Range format!"},
      {"no total", "bytes 0-99", 0, "Invalid Content-Range format!"},
      {"another start", "bytes 1-32768/99999", 0, "???? Content-Range is not identical to the request!"},
      {"a number past 2^64", "bytes 0-99999999999999999999/100000", 0, "Invalid Content-Range format!"},
      {"another unit", "items 0-99/100000", 0, "Invalid Content-Range format!"},
      {"a sign", "bytes +0-99/100000", 0, "Invalid Content-Range format!"},
      {"past the block asked", "bytes 0-40000/100000", 0, "Invalid Content-Range format!"},
  };
  AutoPtr<HttpManager> m = manager();
  for (const auto& k : cases) {
    RangeServer server([&](uint64_t, uint64_t, size_t) { return RangeServer::partial(k.contentRange, 100); });
    AutoPtr<AdvCachedStorage> s = m->createStorage(str(server.url()), 0, nullptr, nullptr);
    char buffer[10] = {};
    s->setPos(k.at);
    const auto failure = failureOf([&] { s->readBytes(buffer, sizeof buffer, false); });
    EXPECT_EQ(failure.first, errReadFailed) << k.what;
    EXPECT_NE(failure.second.find(k.text), std::string::npos) << k.what << ": " << failure.second;
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0')) << k.what;
    EXPECT_EQ(openFilesIn(tmp), std::vector<int64_t>{0}) << k.what << ": the cache was written";
    EXPECT_EQ(s->getSize(), kSizeUndetermined) << k.what;
  }
  // A total that changes between answers.
  RangeServer changing([](uint64_t first, uint64_t last, size_t index) {
    return RangeServer::partial("bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                    (index == 0 ? "100000" : "99999"),
                                size_t(last - first + 1));
  });
  AutoPtr<AdvCachedStorage> s = m->createStorage(str(changing.url()), 0, nullptr, nullptr);
  EXPECT_EQ(readAt(s.get(), 0, 10).size(), 10u);
  const auto failure = failureOf([&] { readAt(s.get(), 40000, 10); });
  EXPECT_NE(failure.second.find("Invalid Content-Range format!"), std::string::npos) << failure.second;
  EXPECT_EQ(openFilesIn(tmp), std::vector<int64_t>{int64_t(kBlock)});
}

TEST_F(CachedStorage, AServerChangingItsETagFailsTheRead) {
  RangeServer server([](uint64_t first, uint64_t last, size_t index) {
    return RangeServer::partial("bytes " + std::to_string(first) + "-" + std::to_string(last) + "/100000",
                                size_t(last - first + 1), "ETag: \"v" + std::to_string(index) + "\"\r\n");
  });
  AutoPtr<HttpManager> m = manager();
  AutoPtr<AdvCachedStorage> s = m->createStorage(str(server.url()), 0, nullptr, nullptr);
  EXPECT_EQ(readAt(s.get(), 0, 10).size(), 10u);
  const auto failure = failureOf([&] { readAt(s.get(), 40000, 10); });
  EXPECT_EQ(failure.first, errReadFailed);
  EXPECT_NE(failure.second.find("Resource changed while reading!"), std::string::npos) << failure.second;
  const std::vector<ScriptedServer::Request> seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("If-Range"), "");
  EXPECT_EQ(seen[1].header("If-Range"), "\"v0\"");
}

TEST_F(CachedStorage, AnAnswerWithoutLengthIsCapped) {
  RangeServer server([](uint64_t, uint64_t, size_t) {
    return "CUT:HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(5000, 'u');
  });
  AutoPtr<HttpManager> m = manager();
  _Orv_Internal_NS_::setUnsizedAnswerCapForTest(4096);
  AutoPtr<AdvCachedStorage> capped = m->createStorage(str(server.url()), 0, nullptr, nullptr);
  const auto failure = failureOf([&] { readAt(capped.get(), 0, 10); });
  EXPECT_EQ(failure.first, errReadFailed);
  EXPECT_NE(failure.second.find("without Content-Length passes 4096 bytes"), std::string::npos) << failure.second;
  _Orv_Internal_NS_::setUnsizedAnswerCapForTest(8192);
  AutoPtr<AdvCachedStorage> s = m->createStorage(str(server.url()), 0, nullptr, nullptr);
  EXPECT_EQ(readAt(s.get(), 0, 10), "uuuuuuuuuu");
  EXPECT_EQ(s->getSize(), 5000u);
}

// A reader's size limit: a size over it, given by the header, is refused before a byte of the
// body reaches the cache; an answer without a length is refused at the limit, which the text names.
TEST_F(CachedStorage, ASizeLimitRefusesAnAnswerFromItsHeader) {
  constexpr uint64_t kLimit = 16 << 20;
  const std::string twoGiB = std::to_string(uint64_t(2) << 30);
  const struct {
    const char* what;
    std::string answer;  // "CUT:" ends the connection after it
    const char* text;    // of the failure; null: read whole
  } cases[] = {
      {"a whole answer of 2 GiB",
       "CUT:HTTP/1.1 200 OK\r\nContent-Length: " + twoGiB + "\r\n\r\n" + std::string(70000, 'w'),
       "The resource holds 2147483648 bytes, more than the limit of 16777216 bytes!"},
      {"a range of a 2 GiB resource",
       "CUT:HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-32767/" + twoGiB +
           "\r\nContent-Length: 32768\r\n\r\n" + std::string(32768, 'r'),
       "The resource holds 2147483648 bytes, more than the limit of 16777216 bytes!"},
      {"an answer without a length past the limit",
       "CUT:HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(kLimit + 1, 'u'),
       "An answer without Content-Length passes 16777216 bytes, the limit of its reader!"},
      {"an answer without a length at the limit",
       "CUT:HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(kLimit, 'u'), nullptr},
      {"a whole answer at the limit", ScriptedServer::answer("200 OK", "", std::string(kLimit, 'w')), nullptr},
  };
  const std::string tmp = freshTmp();
  AutoPtr<HttpManager> m = manager();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    RangeServer server([&](uint64_t, uint64_t, size_t) { return k.answer; });
    AutoPtr<AdvCachedStorage> s = m->createStorage(str(server.url()), 0, nullptr, nullptr);
    s->setSizeLimit(kLimit);
    const auto failure = failureOf([&] { readAt(s.get(), 0, 10); });
    if (!k.text) {
      EXPECT_EQ(failure.first, 0) << failure.second;
      EXPECT_EQ(s->getSize(), kLimit);
      continue;
    }
    EXPECT_EQ(failure.first, errReadFailed);
    EXPECT_NE(failure.second.find(k.text), std::string::npos) << failure.second;
    EXPECT_EQ(s->getSize(), kSizeUndetermined);
    // The refusals from the header put nothing into the cache.
    if (std::string(k.text).find("holds") != std::string::npos) {
      EXPECT_EQ(openFilesIn(tmp), std::vector<int64_t>{0});
    }
  }
}

// A reader's time limit holds across the requests of a resource: a server that sends every block
// slowly, each answer well within the limit, fails the reads once the limit has passed since the
// first, naming it; without a limit, or with one that the answers keep, the reads come whole.
TEST_F(CachedStorage, ATimeLimitHoldsAcrossTheAnswersOfAResource) {
  constexpr uint64_t kSmallBlock = 4096;
  constexpr uint64_t kSize = 6 * kSmallBlock;
  // Every answer: its block in four pieces 60 ms apart, about 240 ms.
  ScriptedServer server([](const ScriptedServer::Request& r, size_t, ScriptedServer::Connection& c) {
    const std::string range = r.header("Range");
    const uint64_t first = std::stoull(range.substr(6));
    const uint64_t last = std::min<uint64_t>(std::stoull(range.substr(range.find('-') + 1)), kSize - 1);
    const uint64_t n = last - first + 1;
    if (!c.send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                std::to_string(last) + "/" + std::to_string(kSize) + "\r\nContent-Length: " + std::to_string(n) +
                "\r\n\r\n")) {
      return;
    }
    for (int piece = 0; piece < 4; ++piece) {
      c.stall(60);
      if (!c.send(std::string(size_t(n / 4), 't'))) return;
    }
  });
  const struct {
    const char* what;
    uint32_t limitMs;
    bool whole;
  } cases[] = {
      {"no time limit", 0, true},
      {"a limit that six slow answers pass", 700, false},
      {"a limit that they keep", 20000, true},
  };
  AutoPtr<HttpManager> m = manager();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const size_t before = server.requests().size();
    AutoPtr<AdvCachedStorage> s = m->createStorage(str(server.url("/r")), 0, nullptr, nullptr);
    s->setBlockSize(uint32_t(kSmallBlock));
    s->setTimeLimit(k.limitMs);
    // Read as a profile is read, a block at a time: one request each.
    std::string got;
    const auto start = std::chrono::steady_clock::now();
    const auto failure = failureOf([&] {
      for (std::string piece; !(piece = readAt(s.get(), got.size(), size_t(kSmallBlock))).empty();) got += piece;
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t requests = server.requests().size() - before;
    if (k.whole) {
      EXPECT_EQ(failure.first, 0) << failure.second;
      EXPECT_EQ(got, std::string(size_t(kSize), 't'));
      EXPECT_EQ(requests, size_t(kSize / kSmallBlock));
      continue;
    }
    EXPECT_EQ(failure.first, errOperationFailed) << failure.second;
    EXPECT_NE(failure.second.find("within the deadline of 700 ms"), std::string::npos) << failure.second;
    EXPECT_GE(seconds, 0.7);
    EXPECT_LT(seconds, 10.0);  // a hang guard
    // No one answer took the limit: it ran over several.
    EXPECT_GE(requests, 3u);
    EXPECT_LT(got.size(), size_t(kSize));
  }
}

TEST_F(CachedStorage, ProgressOfTheCopiesIntoTheCache) {
  randomFile("f.bin", 100000);
  Nginx nginx(pki(), serverDir("nginx"), www());
  AutoPtr<HttpManager> m = manager();
  struct Report {
    void* user;
    size_t done;
    size_t total;
  };
  static std::vector<Report> reports;
  reports.clear();
  int marker = 0;
  AutoPtr<AdvCachedStorage> s = m->createStorage(
      str(nginx.url("/f.bin")), 0, [](void* user, size_t done, size_t total) { reports.push_back({user, done, total}); },
      &marker);
  readAt(s.get(), 40000, 10);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().done, 0u);
  EXPECT_EQ(reports.back().done, kBlock);
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].user, &marker);
    EXPECT_EQ(reports[i].total, kBlock);
    if (i > 0) {
      EXPECT_GT(reports[i].done, reports[i - 1].done);
    }
  }
  // Reports stop when the callback is taken away.
  s->setProgress(nullptr, nullptr);
  const size_t before = reports.size();
  readAt(s.get(), 70000, 10);
  EXPECT_EQ(reports.size(), before);
}

TEST_F(CachedStorage, NothingStaysInTheTemporaryFolder) {
  const std::string tmp = freshTmp();
  randomFile("f.bin", 300000);
  Nginx nginx(pki(), serverDir("nginx"), www());
  {
    AutoPtr<HttpManager> m = manager();
    AutoPtr<AdvCachedStorage> s = m->createStorage(str(nginx.url("/f.bin")), 0, nullptr, nullptr);
    readAt(s.get(), 0, 100000);
    EXPECT_EQ(openFilesIn(tmp).size(), 1u);
    EXPECT_EQ(entriesIn(tmp), 0u);
  }
  EXPECT_TRUE(openFilesIn(tmp).empty());
  EXPECT_EQ(entriesIn(tmp), 0u);

  // A child killed while it reads.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    AutoPtr<HttpManager> m = HttpManager::create(String(), options());
    AutoPtr<AdvCachedStorage> s = m->createStorage(str(nginx.url("/f.bin")), 0, nullptr, nullptr);
    readAt(s.get(), 0, 200000);
    if (write(ready[1], "r", 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  char c = 0;
  EXPECT_EQ(read(ready[0], &c, 1), 1);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(entriesIn(tmp), 0u);
}

// A user and password written into the URL: decoded, used for the URL's own server only, never
// prompted for, never shown.
TEST_F(CachedStorage, CredentialsInTheUrlAnswerOnlyTheirOwnServer) {
  const std::string debug = path("debug.log");
  setenv("_KVMT_DEBUG_FILE", debug.c_str(), 1);
  writeWholeFile(path("htpasswd"), "a@b:{PLAIN}Zq7secret\n");
  writeWholeFile(path("htpasswd-other"), "a@b:{PLAIN}another\n");
  mkdir((www() + "/basic").c_str(), 0755);
  mkdir((www() + "/other").c_str(), 0755);
  writeWholeFile(www() + "/basic/in.txt", "inside");
  writeWholeFile(www() + "/other/in.txt", "other");
  ScriptedServer digest([](const ScriptedServer::Request&, size_t, ScriptedServer::Connection& c) {
    c.send(ScriptedServer::answer("401 Unauthorized", "WWW-Authenticate: Digest realm=\"d\", nonce=\"n\"\r\n", ""));
  });
  RangeServer badRange([](uint64_t, uint64_t, size_t) { return RangeServer::partial("bytes 5-9/10", 5); });
  Nginx nginx(pki(), serverDir("nginx"), www(),
              "    location /basic/ { auth_basic \"area\"; auth_basic_user_file " + path("htpasswd") + "; }\n" +
                  "    location /other/ { auth_basic \"area\"; auth_basic_user_file " + path("htpasswd-other") +
                  "; }\n" + "    location = /away { return 302 " + digest.url("/d") + "; }\n");
  Tinyproxy proxy(serverDir("tinyproxy"), "ab", "Zq7secret");
  Stunnel tls(pki(), serverDir("stunnel"), proxy.port());
  AutoPtr<HttpManager> m = manager();
  const auto withUser = [](const std::string& url) {
    const size_t at = url.find("://") + 3;
    return url.substr(0, at) + "a%40b:Zq7secret@" + url.substr(at);
  };

  AutoPtr<AdvCachedStorage> s = m->createStorage(str(withUser(nginx.url("/basic/in.txt", Nginx::kHttps))), 0, nullptr, nullptr);
  EXPECT_EQ(readAt(s.get(), 0, 100), "inside");
  const std::string name = s->getName().c_str();
  EXPECT_EQ(name, "https://a%40b:***@127.0.0.1:" + std::to_string(nginx.port(Nginx::kHttps)) + "/basic/in.txt");

  setenv("https_proxy", tls.url().c_str(), 1);
  AutoPtr<HttpManager> proxied = manager();
  unsetenv("https_proxy");
  const struct {
    const char* what;
    HttpManager* manager;
    std::string url;
    const char* text;
  } failures[] = {
      {"a missing file", m.get(), withUser(nginx.url("/basic/missing", Nginx::kHttps)), "HTTP Status=404"},
      {"a refused password", m.get(), withUser(nginx.url("/other/in.txt", Nginx::kHttps)), "Authorization Failed (401)."},
      {"Basic without TLS", m.get(), withUser(nginx.url("/basic/in.txt")), "Basic authentication needs https!"},
      {"a redirected host", m.get(), withUser(nginx.url("/away")), "Authorization Failed (401)."},
      {"a proxy", proxied.get(), withUser(nginx.url("/basic/in.txt", Nginx::kHttps)), "Proxy Authorization Failed (407)."},
      {"no server", m.get(), "https://a%40b:Zq7secret@127.0.0.1:1/x", "Couldn't connect"},
      {"a bad Content-Range", m.get(), withUser(badRange.url()), "???? Content-Range is not identical to the request!"},
      {"a bad escape in the user", m.get(), "https://a%4:Zq7secret@127.0.0.1:1/x", "errDataBroken"},
  };
  for (const auto& k : failures) {
    std::string shown;
    const auto failure = failureOf([&] {
      AutoPtr<AdvCachedStorage> f = k.manager->createStorage(str(k.url), 0, nullptr, nullptr);
      shown = f->getName().c_str();
      readAt(f.get(), 0, 10);
    });
    EXPECT_NE(failure.first, 0) << k.what;
    EXPECT_NE(failure.second.find(k.text), std::string::npos) << k.what << ": " << failure.second;
    EXPECT_EQ(failure.second.find("Zq7secret"), std::string::npos) << k.what << ": " << failure.second;
    EXPECT_EQ(shown.find("Zq7secret"), std::string::npos) << k.what << ": " << shown;
  }
  EXPECT_EQ(pty_.prompts(), 0);
  for (const ScriptedServer::Request& r : digest.requests()) EXPECT_EQ(r.header("Authorization"), "") << r.head;
  EXPECT_EQ(digest.requests().size(), 1u);
  const std::string written = readWholeFile(debug);
  EXPECT_FALSE(written.empty());
  EXPECT_EQ(written.find("Zq7secret"), std::string::npos) << written;
}

}  // namespace
