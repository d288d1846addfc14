// Page encoder speed on a 2550x3300 colour page of text on tinted paper, per mode (dictionary off, so every
// page is coded completely inside the measured call).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "encoder/djv_encoder.h"

namespace {

constexpr int kPageWidth = 2550;   // 8.5 in at 300 dpi
constexpr int kPageHeight = 3300;  // 11 in at 300 dpi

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
    uint32_t seed = 12345;
    auto rnd = [&seed](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    for (int top = 150; top + 40 < kPageHeight - 150; top += 50) {
      for (int left = 150; left + 30 < kPageWidth - 150; left += 28) {
        const uint32_t glyph = rnd(60);
        if (glyph < 8) continue;  // a space
        for (int y = 0; y < 32; ++y) {
          for (int x = 0; x < 22; ++x) {
            const bool stem = (glyph & 1) ? (x < 4) : (x > 17);
            const bool bar = y >= int(glyph % 5) * 7 && y < int(glyph % 5) * 7 + 4;
            if (!stem && !bar) continue;
            uint8_t* px = &rgb[(size_t(top + y) * kPageWidth + size_t(left + x)) * 3];
            px[0] = 20, px[1] = 30, px[2] = 110;
          }
        }
      }
    }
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
