// JPEG-2000 encoding rate of a 300 dpi page and of its background layer (a third of its sides),
// lossless and at the rates profiles use.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "jpx/jpx_encoder.h"
#include "orv_stream.h"

namespace {

using Orvane::DjVu::JPXEncoder;

constexpr int kPageWidth = 2550;  // US letter at 300 dpi
constexpr int kPageHeight = 3300;
constexpr int kBackgroundScale = 3;  // backgrounds are coded at 100 dpi

// Smooth colour fields with text-like strokes and a little noise, RGB.
std::vector<uint8_t> synthetic(int width, int height) {
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
  uint32_t s = 12345;
  for (int y = 0; y < height; ++y) {
    uint8_t* p = &pixels[size_t(y) * size_t(width) * 3];
    for (int x = 0; x < width; ++x, p += 3) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      const double u = x * 3.0 / width, v = y * 3.0 / height;
      const bool stroke = (y / 40) % 3 == 0 && ((x / 7) % 5 == 0 || (y % 40) < 4);
      const int noise = int(s & 7) - 4;
      p[0] = uint8_t(stroke ? 20 : 150 + 60 * std::sin(u) + noise);
      p[1] = uint8_t(stroke ? 20 : 140 + 50 * std::cos(v) + noise);
      p[2] = uint8_t(stroke ? 30 : 120 + 40 * std::sin(u + v) + noise);
    }
  }
  return pixels;
}

void encodeLayer(benchmark::State& state, int width, int height, const char* options) {
  const std::vector<uint8_t> pixels = synthetic(width, height);
  const JPXEncoder::Params params{Orvane::String(Orvane::Utf8Str(options))};
  size_t bytes = 0;
  for (auto _ : state) {
    Orvane::AutoPtr<Orvane::MemoryStorage> storage = Orvane::MemoryStorage::create();
    JPXEncoder::encode(storage.get(), pixels.data(), width * 3, 0, width, height, params);
    bytes = storage->getSize();
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(width) * height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = double(bytes);
}

void BM_PageLossless(benchmark::State& state) { encodeLayer(state, kPageWidth, kPageHeight, ""); }
void BM_PageRate(benchmark::State& state) { encodeLayer(state, kPageWidth, kPageHeight, "mode=real rate=0.02"); }
void BM_BackgroundRate(benchmark::State& state) {
  encodeLayer(state, kPageWidth / kBackgroundScale, kPageHeight / kBackgroundScale, "mode=real rate=0.05");
}

BENCHMARK(BM_PageLossless)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageRate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackgroundRate)->Unit(benchmark::kMillisecond);

}  // namespace
