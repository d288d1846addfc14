// Substring search: Horspool against the plain scan on 1 MiB of text with an 8-byte needle.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "orv_misc.h"

namespace {

constexpr size_t kTextBytes = size_t(1) << 20;

// Random lower-case text whose only occurrence of the needle is at its very end, so every
// search scans the whole text.
struct Text {
  Text() : bytes(kTextBytes, 'a'), needle("orvane!?") {
    std::mt19937 rng(7);
    for (char& c : bytes) c = char('a' + rng() % 26);
    bytes.replace(bytes.size() - needle.size(), needle.size(), needle);
  }
  std::string bytes;
  std::string needle;
};

const Text& text() {
  static const Text t;
  return t;
}

template <int64_t (*Search)(const char*, int32_t, const char*, int32_t)>
void runSearch(benchmark::State& state) {
  const Text& t = text();
  for (auto _ : state) {
    int64_t pos = Search(t.bytes.data(), int32_t(t.bytes.size()), t.needle.data(), int32_t(t.needle.size()));
    benchmark::DoNotOptimize(pos);
    if (pos != int64_t(t.bytes.size() - t.needle.size())) state.SkipWithError("wrong position");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.bytes.size()));
  state.counters["MB/s"] = benchmark::Counter(double(state.iterations()) * double(t.bytes.size()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_IndexOf_Horspool(benchmark::State& state) { runSearch<_Orv_Internal_NS_::searchHorspool>(state); }
void BM_IndexOf_Plain(benchmark::State& state) { runSearch<_Orv_Internal_NS_::searchPlain>(state); }

// Through String::indexOf, which picks Horspool for this size.
void BM_IndexOf_String(benchmark::State& state) {
  const Text& t = text();
  const Orvane::String hay(Orvane::Utf8Str(t.bytes.data()), int32_t(t.bytes.size()));
  const Orvane::String needle(Orvane::Utf8Str(t.needle.c_str()));
  for (auto _ : state) benchmark::DoNotOptimize(hay.indexOf(needle));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.bytes.size()));
  state.counters["MB/s"] = benchmark::Counter(double(state.iterations()) * double(t.bytes.size()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_IndexOf_Horspool);
BENCHMARK(BM_IndexOf_Plain);
BENCHMARK(BM_IndexOf_String);
