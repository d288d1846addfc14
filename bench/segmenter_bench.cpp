// The segmenter on the synthetic 2550x3300 letter page of its quality test (text, dark box, photo), and on
// its grey version under a light falloff from 235 at the right edge to 90 at the left one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../tests/support/temp_dir.h"
#include "djv_imageutils.h"
#include "quality_page.h"
#include "segmenter/djv_segmenter.h"

namespace {

using namespace segmenter_quality;

// Builds the three inputs once: the quality-test RGB page, its luminance as one byte per pixel,
// and that grey page darkened by a left-to-right light ramp.
struct Pages {
  std::vector<uint8_t> rgb, grey, uneven;
  Pages() {
    try {
      const orv_test::TempDir dir("segmenter_bench");
      rgb = makeQualityPage(dir.path()).rgb;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "segmenter_bench: cannot make the page: %s\n", e.what());
      // The page is made inside a static initialiser, outside any benchmark, so the failure can
      // only be reported here and the run ended.
      std::exit(1);
    }
    grey.resize(size_t(kPageWidth) * kPageHeight);
    for (size_t i = 0; i < grey.size(); ++i) {
      const uint8_t* p = &rgb[i * 3];
      grey[i] = uint8_t(Orvane::DjVu::ImageUtils::luminance(p[0], p[1], p[2]));
    }
    uneven.resize(grey.size());
    for (size_t i = 0; i < grey.size(); ++i) {
      // The light factor runs from 90 at column 0 to 235 at column 2549; a grey value of 200 at
      // the left edge becomes 200 * 90 / 255 = 70.
      const int32_t light = 90 + 145 * int32_t(i % kPageWidth) / (kPageWidth - 1);
      uneven[i] = uint8_t(grey[i] * light / 255);
    }
  }
};

// Built on the first call and shared by all four benchmarks, before their timed loops begin.
const Pages& pages() {
  static const Pages p;
  return p;
}

enum class Page { rgb, grey, uneven };

void run(benchmark::State& state, Page page, int32_t upsample) {
  const Pages& p = pages();
  Orvane::DjVu::Seg::SegmenterParams params;
  params.upsample = upsample;
  // The mask packs one bit per pixel, rows rounded up to whole bytes: (2550 + 7) / 8 = 319 bytes.
  const int32_t maskStride = (kPageWidth + 7) / 8;
  std::vector<uint8_t> mask(size_t(maskStride) * kPageHeight);
  for (auto _ : state) {
    if (page == Page::rgb) {
      // RGB input goes in with format code 0 and a stride of three bytes per pixel; the grey pages
      // use code 2 and one byte per pixel.
      Orvane::DjVu::Seg::segmentImage(p.rgb.data(), kPageWidth * 3, 0, kPageWidth, kPageHeight, &params, mask.data(),
                                      maskStride);
    } else {
      const std::vector<uint8_t>& grey = page == Page::grey ? p.grey : p.uneven;
      Orvane::DjVu::Seg::segmentImage(grey.data(), kPageWidth, 2, kPageWidth, kPageHeight, &params, mask.data(),
                                      maskStride);
    }
    benchmark::DoNotOptimize(mask.data());
  }
  // kIsRate divides iterations times the page's 8.415 megapixels by the measured time.
  state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * kPageWidth * kPageHeight / 1e6,
                                              benchmark::Counter::kIsRate);
}

void rgb(benchmark::State& state) { run(state, Page::rgb, 1); }
void grey(benchmark::State& state) { run(state, Page::grey, 1); }
void uneven(benchmark::State& state) { run(state, Page::uneven, 1); }
void rgbUp2(benchmark::State& state) { run(state, Page::rgb, 2); }

}  // namespace

BENCHMARK(rgb)->Name("segmentImage/rgb")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(grey)->Name("segmentImage/grey")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(uneven)->Name("segmentImage/grey-uneven-light")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(rgbUp2)->Name("segmentImage/rgb-up2")->Unit(benchmark::kMillisecond)->UseRealTime();
