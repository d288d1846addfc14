// Page encoder speed on a 2550x3300 colour page of text on tinted paper, per mode, and on a grey page of the
// same text around a halftone picture (dictionary off, so every page is coded completely inside the measured
// call).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "djv_imageutils.h"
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

// The colour page as grey, with a picture of 1200x900 in the middle printed as a screen of 6x6 dots: a tone
// that runs from light at the left to dark at the right, a dot of 30 on paper of 240.
const std::vector<uint8_t>& greyPage() {
  static const std::vector<uint8_t> page = [] {
    const std::vector<uint8_t>& rgb = scanPage();
    std::vector<uint8_t> grey(size_t(kPageWidth) * kPageHeight);
    for (size_t i = 0; i < grey.size(); ++i) {
      grey[i] = uint8_t(Orvane::DjVu::ImageUtils::luminance(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]));
    }
    constexpr int kLeft = 675, kTop = 1200, kWidth = 1200, kHeight = 900, kCell = 6;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // Twice the distance from the centre of the dot's cell, squared, against the dot the tone asks for:
        // none at the left edge, the whole cell (2 × 2.5² × 4 = 50) at the right.
        const int dx = 2 * (x % kCell) - (kCell - 1), dy = 2 * (y % kCell) - (kCell - 1);
        const int radius2 = (x * 51) / kWidth;
        grey[size_t(kTop + y) * kPageWidth + size_t(kLeft + x)] = dx * dx + dy * dy < radius2 ? 30 : 240;
      }
    }
    return grey;
  }();
  return page;
}

void encodePages(benchmark::State& state, const uint8_t* pixels, uint32_t stride, int32_t photometric) {
  const Orvane::DjVu::DjVuEncoder::Params params(int32_t(state.range(0)));
  Orvane::AutoPtr<Orvane::DjVu::DjVuEncoder> encoder = Orvane::DjVu::DjVuEncoder::create(false, 0);
  for (auto _ : state) {
    Orvane::AutoPtr<Orvane::DjVu::Chunk> out;
    encoder->encodePage(out, pixels, stride, photometric, kPageWidth, kPageHeight, 300, &params, nullptr, 0, true);
    benchmark::DoNotOptimize(out.get());
  }
  state.counters["MP/s"] = benchmark::Counter(double(kPageWidth) * kPageHeight * 1e-6 * double(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

void BM_EncodePage(benchmark::State& state) { encodePages(state, scanPage().data(), kPageWidth * 3, 0); }
BENCHMARK(BM_EncodePage)->DenseRange(0, 5)->ArgName("mode")->Unit(benchmark::kMillisecond);

// Mode 0: the mask the segmenter makes, both colour layers.
void BM_EncodeGreyPage(benchmark::State& state) { encodePages(state, greyPage().data(), kPageWidth, 2); }
BENCHMARK(BM_EncodeGreyPage)->Arg(0)->ArgName("mode")->Unit(benchmark::kMillisecond);

}  // namespace
