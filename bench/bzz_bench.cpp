// BZZ encode and decode speed on 1 MiB of text, random bytes, one repeated byte and a Fibonacci
// word; encoding by pf-bzz beside the `bzz` program in the same run, as a ratio of their times;
// ZP coder speed on skewed adaptive bits.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>

#include "blocksortcoder/bzz.h"
#include "bzz_test_util.h"
#include "../tests/support/oracle.h"
#include "zpcoder/zpcoder.h"

using namespace Orvane;

namespace {

constexpr size_t kInputBytes = 1 << 20;

Bytes input(int kind) {
  switch (kind) {
    case 0: return textBytes(kInputBytes);
    case 1: return randomBytes(kInputBytes);
    case 2: return Bytes(kInputBytes, 'a');
    default: return fibonacciWord(kInputBytes);
  }
}

const char* const kKinds[] = {"text", "random", "repeated byte", "Fibonacci word"};

void BM_BzzEncode(benchmark::State& state) {
  const Bytes data = input(int(state.range(0)));
  state.SetLabel(kKinds[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(bzzCompress(data));
  state.counters["MB/s"] = benchmark::Counter(double(data.size()) * double(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_BzzDecode(benchmark::State& state) {
  const Bytes data = input(int(state.range(0)));
  const Bytes code = bzzCompress(data);
  state.SetLabel(kKinds[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(bzzDecompress(code));
  state.counters["MB/s"] = benchmark::Counter(double(data.size()) * double(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

// Wall time of one run of a command through the shell; negative when it fails.
double timedRun(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (run(command) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// pf-bzz -e and `bzz -e` on the same file, one after the other in each iteration, both as
// programs reading and writing files. The time is pf-bzz's; "bzz_MB/s" is bzz's rate and
// "time_vs_bzz" pf-bzz's time over bzz's (the encoder is meant to stay at or below 2).
void BM_BzzEncodeBesideBzz(benchmark::State& state) {
  const std::string bzz = orv_test::findTool("bzz");
  if (bzz.empty()) {
    state.SkipWithError("the reference `bzz` is not on PATH (Debian package djvulibre-bin)");
    return;
  }
  const Bytes data = input(int(state.range(0)));
  state.SetLabel(kKinds[state.range(0)]);
  TempDir dir;
  writeFile(dir.file("in"), data);
  const std::string in = " -e '" + dir.file("in") + "' '";
  const std::string ours = std::string(ORV_PF_BZZ) + in + dir.file("ours") + "'";
  const std::string theirs = bzz + in + dir.file("theirs") + "'";
  double oursTotal = 0, theirsTotal = 0;
  for (auto _ : state) {
    const double o = timedRun(ours);
    const double t = timedRun(theirs);
    if (o < 0 || t < 0) {
      state.SkipWithError(o < 0 ? "pf-bzz failed" : "bzz failed");
      return;
    }
    state.SetIterationTime(o);
    oursTotal += o;
    theirsTotal += t;
  }
  const double megabytes = double(data.size()) * double(state.iterations()) / 1e6;
  state.counters["MB/s"] = megabytes / oursTotal;
  state.counters["bzz_MB/s"] = megabytes / theirsTotal;
  state.counters["time_vs_bzz"] = oursTotal / theirsTotal;
}

// Bits of a page-sized bilevel layer: 2550 x 3300, about 10% ink.
constexpr size_t kZpBits = 2550 * 3300;

std::vector<uint8_t> skewedBits() {
  std::mt19937 rng(3);
  std::vector<uint8_t> bits(kZpBits);
  for (uint8_t& b : bits) b = rng() % 10 == 0;
  return bits;
}

// Codes the bits, each in the context of the four before it.
void encodeBits(const std::vector<uint8_t>& bits, Storage* out) {
  DjVu::ZPEncoder zp(16, out);
  DjVu::BitContext ctx[16] = {};
  uint32_t prev = 0;
  for (uint8_t b : bits) {
    zp.encode(ctx[prev & 15], b);
    prev = prev << 1 | b;
  }
  zp.flush();
}

void BM_ZpEncode(benchmark::State& state) {
  const std::vector<uint8_t> bits = skewedBits();
  for (auto _ : state) {
    AutoPtr<MemoryStorage> out = MemoryStorage::create();
    encodeBits(bits, out.get());
  }
  state.counters["Mbit/s"] = benchmark::Counter(double(kZpBits) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_ZpDecode(benchmark::State& state) {
  const std::vector<uint8_t> bits = skewedBits();
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  encodeBits(bits, out.get());
  for (auto _ : state) {
    out->setPos(0);
    DjVu::ZPDecoder zp(out.get());
    DjVu::BitContext ctx[16] = {};
    uint32_t prev = 0;
    for (size_t i = 0; i < kZpBits; ++i) prev = prev << 1 | uint32_t(zp.decode(ctx[prev & 15]));
    benchmark::DoNotOptimize(prev);
  }
  state.counters["Mbit/s"] = benchmark::Counter(double(kZpBits) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_BzzEncode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BzzDecode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BzzEncodeBesideBzz)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZpEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZpDecode)->Unit(benchmark::kMillisecond);
