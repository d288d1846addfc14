// zlib stream speed: deflate and inflate of a 2550x3300 grey page (300 dpi) with text-like rows,
// and of the same number of random bytes, through memory storages in 64 KiB pieces.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "orv_stream.h"
#include "orv_zstream.h"

using namespace Orvane;

namespace {

constexpr size_t kWidth = 2550;
constexpr size_t kHeight = 3300;
constexpr size_t kPiece = 64 << 10;

// Any kind but 1 gives the grey page, kind 1 random bytes; the fixed seed makes each call return
// the same bytes, so inflation decodes exactly what deflation coded.
std::vector<uint8_t> page(int kind) {
  std::mt19937 rng(7);
  std::vector<uint8_t> pixels(kWidth * kHeight);
  if (kind == 1) {
    for (auto& p : pixels) p = uint8_t(rng());
    return pixels;
  }
  // White paper with a little noise, and bands of dark strokes where lines of text are.
  for (size_t y = 0; y < kHeight; ++y) {
    uint8_t* row = pixels.data() + y * kWidth;
    // Rows go in bands of 40, and only the odd bands (rows 40–79, 120–159, …) get ink.
    const bool textBand = (y / 40) % 2 == 1;
    for (size_t x = 0; x < kWidth; ++x) {
      // About one pixel in seven of a text band is ink, valued 20–59; paper is 235–242.
      const bool ink = textBand && (rng() % 7 == 0);
      row[x] = ink ? uint8_t(20 + rng() % 40) : uint8_t(235 + rng() % 8);
    }
  }
  return pixels;
}

const char* const kKinds[] = {"grey page", "random"};

ByteArray deflatePage(const std::vector<uint8_t>& data) {
  ByteArray out;
  AutoPtr<MemoryStorage> sink = MemoryStorage::create(out);
  {
    // The inner block ends the deflate stream's life before `out` is returned.
    AutoPtr<DeflateStream> deflate = DeflateStream::create(sink.get());
    for (size_t at = 0; at < data.size(); at += kPiece) {
      // The last piece is shorter: 8,415,000 bytes make 128 full 64 KiB pieces and 26,392 more.
      deflate->writeBytes(data.data() + at, std::min(kPiece, data.size() - at));
    }
    deflate->finish();
  }
  return out;
}

void BM_ZlibDeflate(benchmark::State& state) {
  const std::vector<uint8_t> data = page(int(state.range(0)));
  state.SetLabel(kKinds[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(deflatePage(data));
  state.counters["MB/s"] = benchmark::Counter(double(data.size()) * double(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void BM_ZlibInflate(benchmark::State& state) {
  const std::vector<uint8_t> data = page(int(state.range(0)));
  // Compressed once, outside the loop, so only inflation is timed.
  const ByteArray code = deflatePage(data);
  std::vector<uint8_t> out(kPiece);
  state.SetLabel(kKinds[state.range(0)]);
  for (auto _ : state) {
    // A fresh storage and stream each iteration start decoding from the first byte of `code`.
    AutoPtr<MemoryStorage> source = MemoryStorage::createReadOnly(code);
    AutoPtr<InflateStream> inflate = InflateStream::create(source.get());
    while (!inflate->isEof()) benchmark::DoNotOptimize(inflate->readBytes(out.data(), out.size(), false));
  }
  // The rate counts decompressed bytes, as for deflation.
  state.counters["MB/s"] = benchmark::Counter(double(data.size()) * double(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

}  // namespace

// The argument indexes kKinds: 0 the grey page, 1 random bytes.
BENCHMARK(BM_ZlibDeflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
