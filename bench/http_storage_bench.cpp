// Cached remote storage speed: a 64 MiB file read whole from nginx on 127.0.0.1 through
// HttpManager::createStorage, with blocks of 32 KiB and 1 MiB, beside a plain libcurl download of
// the same file in the same run. Counters: MB/s, the requests one copy takes, and the speed as a
// ratio of libcurl's.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>

#include "../tests/support/test_servers.h"
#include "orv_cachedstorage.h"
#include "orv_error.h"
#include "orv_http.h"

using namespace Orvane;

namespace {

constexpr size_t kFileBytes = size_t(64) << 20;
constexpr size_t kCopyBlock = size_t(1) << 20;

// nginx serving the file, started once for the whole run.
struct Server {
  orv_test::TempDir folder{"orv_bench"};
  std::unique_ptr<orv_test::TestPki> pki;
  std::unique_ptr<orv_test::Nginx> nginx;
  std::string url;
  double curlSeconds = 0;

  Server() {
    mkdir(folder.file("pki").c_str(), 0700);
    mkdir(folder.file("www").c_str(), 0755);
    mkdir(folder.file("nginx").c_str(), 0700);
    std::string bytes(kFileBytes, '\0');
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < kFileBytes; i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&bytes[i], &x, 8);
    }
    orv_test::writeWholeFile(folder.file("www/big.bin"), bytes);
    pki = std::make_unique<orv_test::TestPki>(folder.file("pki"));
    nginx = std::make_unique<orv_test::Nginx>(*pki, folder.file("nginx"), folder.file("www"));
    url = nginx->url("/big.bin");
  }
  size_t requests() const { return nginx->accessLog().size(); }
};

Server& server() {
  static Server s;
  return s;
}

// A stream that drops what it is given.
class Sink : public Stream {
 public:
  size_t readBytes(void*, size_t, bool) override { return 0; }
  void writeBytes(const void*, size_t length) override { written += length; }
  void flushBuffer() override {}
  bool isEof() override { return true; }
  void lock() override {}
  void unlock() override {}
  size_t written = 0;
};

size_t dropBody(char*, size_t size, size_t count, void* total) {
  *static_cast<size_t*>(total) += size * count;
  return size * count;
}

// One download of the file by libcurl alone; its seconds.
double curlDownload(const std::string& url) {
  CURL* e = curl_easy_init();
  size_t total = 0;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, dropBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &total);
  const auto start = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(e);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  curl_easy_cleanup(e);
  if (rc != CURLE_OK || total != kFileBytes) throw std::runtime_error("curl download failed");
  return seconds;
}

void BM_CurlDownload(benchmark::State& state) {
  Server& s = server();
  for (auto _ : state) {
    const double seconds = curlDownload(s.url);
    state.SetIterationTime(seconds);
  }
  state.counters["MB/s"] = benchmark::Counter(double(kFileBytes) * double(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_CachedStorageCopy(benchmark::State& state) {
  Server& s = server();
  // The reference of this run: the best of three libcurl downloads.
  double curlBest = 1e9;
  for (int i = 0; i < 3; ++i) curlBest = std::min(curlBest, curlDownload(s.url));
  AutoPtr<HttpManager> manager = HttpManager::create(String());
  size_t requests = 0;
  double seconds = 0;
  for (auto _ : state) {
    const size_t before = s.requests();
    const auto start = std::chrono::steady_clock::now();
    AutoPtr<AdvCachedStorage> storage = manager->createStorage(String(s.url.c_str()), 0, nullptr, nullptr);
    storage->setBlockSize(uint32_t(state.range(0)));
    Sink sink;
    sink.writeFrom(storage.get(), kCopyBlock, nullptr, nullptr);
    storage = nullptr;
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(t);
    seconds += t;
    if (sink.written != kFileBytes) state.SkipWithError("short copy");
    requests += s.requests() - before;
  }
  state.SetLabel(std::to_string(state.range(0) >> 10) + " KiB blocks");
  state.counters["MB/s"] = benchmark::Counter(double(kFileBytes) * double(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
  state.counters["requests"] = double(requests) / double(state.iterations());
  state.counters["vs curl"] = (seconds / double(state.iterations())) > 0
                                  ? curlBest / (seconds / double(state.iterations()))
                                  : 0;
}

}  // namespace

BENCHMARK(BM_CurlDownload)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedStorageCopy)->Arg(32 << 10)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
