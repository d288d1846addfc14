// Page encoder speed on a 2550x3300 colour page of text on tinted paper, per mode (dictionary off, so every
// page is coded completely inside the measured call).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "encoder/djv_encoder.h"
#include "synthetic_text.h"

namespace {

using bench_text::kPageHeight;
using bench_text::kPageWidth;

// Rows of blocky dark-blue letters on paper with a soft gradient, RGB.
const std::vector<uint8_t>& scanPage() {
  static const std::vector<uint8_t> page = [] {
    std::vector<uint8_t> rgb(size_t(kPageWidth) * kPageHeight * 3);
    for (int y = 0; y < kPageHeight; ++y) {
      for (int x = 0; x < kPageWidth; ++x) {
        uint8_t* px = &rgb[(size_t(y) * kPageWidth + size_t(x)) * 3];
        px[0] = uint8_t(235 - 30 * x / kPageWidth);
        px[1] = uint8_t(225 - 20 * y / kPageHeight);
        px[2] = uint8_t(190 + 20 * x / kPageWidth);
      }
    }
    bench_text::drawLetters(false, [&rgb](int x, int y) {
      uint8_t* px = &rgb[(size_t(y) * kPageWidth + size_t(x)) * 3];
      px[0] = 20, px[1] = 30, px[2] = 110;
    });
    return rgb;
  }();
  return page;
}

void BM_EncodePage(benchmark::State& state) {
  const std::vector<uint8_t>& page = scanPage();
  const Orvane::DjVu::DjVuEncoder::Params params(int32_t(state.range(0)));
  Orvane::AutoPtr<Orvane::DjVu::DjVuEncoder> encoder = Orvane::DjVu::DjVuEncoder::create(false, 0);
  for (auto _ : state) {
    Orvane::AutoPtr<Orvane::DjVu::Chunk> out;
    encoder->encodePage(out, page.data(), kPageWidth * 3, 0, kPageWidth, kPageHeight, 300, &params, nullptr, 0,
                        true);
    benchmark::DoNotOptimize(out.get());
  }
  state.counters["MP/s"] = benchmark::Counter(double(kPageWidth) * kPageHeight * 1e-6 * double(state.iterations()),
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodePage)->DenseRange(0, 5)->ArgName("mode")->Unit(benchmark::kMillisecond);

}  // namespace
