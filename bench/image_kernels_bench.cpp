// Image kernels on a fixed 2550x3300 RGB page (300 dpi letter) with text-like and photo-like areas.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "djv_imageutils.h"
#include "djv_resample.h"
#include "djv_subsample.h"
#include "orv_win32util.h"

namespace {

// A page of 2550 × 3300 is 8,415,000 pixels, so the RGB buffer below takes 25,245,000 bytes and
// the grey one a third of that.
constexpr int32_t kPageWidth = 2550;
constexpr int32_t kPageHeight = 3300;

// The page: white paper, a band of dark glyph-like strokes (top half) and a smooth colour photo (bottom half).
struct Page {
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> grey;
  // Both buffers start at 255, so any pixel the loop leaves alone stays white paper; the grey
  // buffer is then rewritten for every pixel from its final RGB value.
  Page() : rgb(size_t(kPageWidth) * kPageHeight * 3, 255), grey(size_t(kPageWidth) * kPageHeight, 255) {
    // A fixed seed for the linear congruential step below, so the ink shades come out the same in
    // every run and results can be compared.
    uint32_t seed = 12345;
    for (int32_t y = 0; y < kPageHeight; ++y) {
      for (int32_t x = 0; x < kPageWidth; ++x) {
        uint8_t* p = &rgb[(size_t(y) * kPageWidth + x) * 3];
        if (y < kPageHeight / 2) {
          // Text: 40-pixel lines of 24-pixel glyph cells with strokes 3 pixels wide.
          const int32_t gx = x % 24, gy = y % 40;
          // Within each 40-row line, only rows 9 to 33 carry ink, and a 150-pixel margin is kept
          // at each side; a cell gets a left stem (gx 0 to 2), a bar on rows 19 and 20, and a
          // right stem past gx 18 only when (column × 7 + line) % 5 is 0, about one cell in five.
          const bool stroke = gy > 8 && gy < 34 && x > 150 && x < kPageWidth - 150 &&
                              (gx < 3 || (gy > 18 && gy < 21) || (((x / 24) * 7 + y / 40) % 5 == 0 && gx > 18));
          // The seed advances only on stroke pixels, wrapping modulo 2³², and % 30 gives ink grey
          // levels from 20 to 49.
          if (stroke) p[0] = p[1] = p[2] = uint8_t(20 + (seed = seed * 1103515245 + 12345) % 30);
        } else {
          // (x × 3 + y) % 512 − 256 runs over −256..255, and scaling by 100/256 gives −100..99, so
          // red sweeps 28..227; green is a diagonal ramp that repeats every 256 steps of x + 2y,
          // and blue stays in 80..175.
          p[0] = uint8_t(128 + 100 * ((x * 3 + y) % 512 - 256) / 256);
          p[1] = uint8_t((x + 2 * y) % 256);
          p[2] = uint8_t(80 + (x ^ y) % 96);
        }
        grey[size_t(y) * kPageWidth + x] = uint8_t(Orvane::DjVu::ImageUtils::luminance(p[0], p[1], p[2]));
      }
    }
  }
};

// Built once on the first call and shared by every benchmark here, so page construction is not
// repeated per benchmark.
const Page& page() {
  static const Page p;
  return p;
}

// kIsRate divides the counter by elapsed time, so pixels × iterations / 1e6 is reported as
// megapixels per second.
void setRate(benchmark::State& state, double pixels) {
  state.counters["MP/s"] =
      benchmark::Counter(pixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// One bit per pixel, with each row rounded up to whole bytes: (2550 + 7) / 8 = 319 bytes, since
// 2550 / 8 is 318.75.
constexpr int32_t kMaskStride = (kPageWidth + 7) / 8;

void BM_packAnyToBits(benchmark::State& state, bool rgb) {
  std::vector<uint8_t> mask(size_t(kMaskStride) * kPageHeight);
  const Page& pg = page();
  for (auto _ : state) {
    // RGB input is passed with a stride of three bytes per pixel and the code 0, and grey input
    // with a stride of one byte per pixel and the code 2.
    Orvane::DjVu::ImageUtils::packAnyToBits(mask.data(), kMaskStride, rgb ? pg.rgb.data() : pg.grey.data(),
                                            rgb ? kPageWidth * 3 : kPageWidth, kPageWidth, kPageHeight,
                                            rgb ? 0 : 2);
    benchmark::DoNotOptimize(mask.data());
  }
  setRate(state, double(kPageWidth) * kPageHeight);
}
BENCHMARK_CAPTURE(BM_packAnyToBits, rgb, true)->Name("packAnyToBits/rgb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_packAnyToBits, grey, false)->Name("packAnyToBits/grey")->Unit(benchmark::kMillisecond);

// The grey page packed once, outside any timing, as the input for the benchmarks that read a mask.
std::vector<uint8_t> pageMask() {
  std::vector<uint8_t> mask(size_t(kMaskStride) * kPageHeight);
  Orvane::DjVu::ImageUtils::packAnyToBits(mask.data(), kMaskStride, page().grey.data(), kPageWidth, kPageWidth,
                                          kPageHeight, 2);
  return mask;
}

// The same grey-to-bits packing as packAnyToBits/grey, but through the byte-only routine, so the
// two results can be compared.
void BM_packBytesToBits(benchmark::State& state) {
  std::vector<uint8_t> mask(size_t(kMaskStride) * kPageHeight);
  for (auto _ : state) {
    _Orv_Internal_NS_::packBytesToBits(page().grey.data(), kPageWidth, kPageWidth, kPageHeight, mask.data(),
                                       kMaskStride);
    benchmark::DoNotOptimize(mask.data());
  }
  setRate(state, double(kPageWidth) * kPageHeight);
}
BENCHMARK(BM_packBytesToBits)->Name("packBytesToBits")->Unit(benchmark::kMillisecond);

void BM_expandBitsToBytes(benchmark::State& state) {
  const std::vector<uint8_t> mask = pageMask();
  std::vector<uint8_t> bytes(size_t(kPageWidth) * kPageHeight);
  for (auto _ : state) {
    // The mask is expanded back to one byte per pixel, with a row stride of kPageWidth.
    _Orv_Internal_NS_::expandBitsToBytes(mask.data(), kMaskStride, kPageWidth, kPageHeight, bytes.data(),
                                         kPageWidth);
    benchmark::DoNotOptimize(bytes.data());
  }
  setRate(state, double(kPageWidth) * kPageHeight);
}
BENCHMARK(BM_expandBitsToBytes)->Name("expandBitsToBytes")->Unit(benchmark::kMillisecond);

void BM_erodeMask(benchmark::State& state) {
  const std::vector<uint8_t> mask = pageMask();
  std::vector<uint8_t> out(mask.size());
  for (auto _ : state) {
    // Input and output are separate buffers with the same stride; the final argument 1 matches the
    // value the layer benchmarks below use to build their eroded mask.
    _Orv_Internal_NS_::erodeMask(mask.data(), kMaskStride, out.data(), kMaskStride, kPageWidth, kPageHeight, 1);
    benchmark::DoNotOptimize(out.data());
  }
  setRate(state, double(kPageWidth) * kPageHeight);
}
BENCHMARK(BM_erodeMask)->Name("erodeMask/packed")->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// s is the subsampling factor; the background variant reads the eroded mask with mode 1 and a
// minimum count from backgroundMinCount, and the foreground variant reads the raw mask with mode 0
// and a count of 0.
void BM_subsampleWithMask(benchmark::State& state, int32_t s, bool background) {
  const std::vector<uint8_t> mask = pageMask();
  std::vector<uint8_t> eroded(mask.size());
  // The erosion runs before the loop, so only the subsampling is timed.
  _Orv_Internal_NS_::erodeMask(mask.data(), kMaskStride, eroded.data(), kMaskStride, kPageWidth, kPageHeight, 1);
  int32_t sw = 0, sh = 0;
  // The layer size comes from estimateSubsampledSize, and the output buffer is sized to match with
  // three bytes per layer pixel.
  Orvane::DjVu::ImageUtils::estimateSubsampledSize(s, kPageWidth, kPageHeight, &sw, &sh);
  std::vector<uint8_t> layer(size_t(sw) * sh * 3);
  const uint32_t minCount = background ? Orvane::DjVu::ImageUtils::backgroundMinCount(uint32_t(s)) : 0;
  for (auto _ : state) {
    Orvane::DjVu::ImageUtils::subsampleWithMask(page().rgb.data(), kPageWidth * 3, 0, kPageWidth, kPageHeight, s,
                                                background ? eroded.data() : mask.data(), kMaskStride, 1,
                                                layer.data(), sw * 3, sw, sh, background ? 1 : 0, minCount);
    benchmark::DoNotOptimize(layer.data());
  }
  // The rate counts full-page input pixels, not layer pixels, so bg3 and fg12 are measured against
  // the same input size.
  setRate(state, double(kPageWidth) * kPageHeight);
}
BENCHMARK_CAPTURE(BM_subsampleWithMask, bg3, 3, true)->Name("subsampleWithMask/bg3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_subsampleWithMask, fg12, 12, false)->Name("subsampleWithMask/fg12")->Unit(benchmark::kMillisecond);

// The encoder's layers: the page mask beside its erosion, foreground at 12 and background at 3.
void BM_encoderLayer(benchmark::State& state, int32_t s, bool background) {
  const std::vector<uint8_t> mask = pageMask();
  std::vector<uint8_t> eroded(mask.size());
  _Orv_Internal_NS_::erodeMask(mask.data(), kMaskStride, eroded.data(), kMaskStride, kPageWidth, kPageHeight, 1);
  // Both masks and their strides are bundled here, so subsampleBackground and subsampleForeground
  // each choose the mask they need.
  const Orvane::DjVu::ImageUtils::LayerMasks masks{mask.data(), kMaskStride, eroded.data(), kMaskStride, 1, 300};
  int32_t sw = 0, sh = 0;
  Orvane::DjVu::ImageUtils::estimateSubsampledSize(s, kPageWidth, kPageHeight, &sw, &sh);
  std::vector<uint8_t> layer(size_t(sw) * sh * 3);
  for (auto _ : state) {
    if (background) {
      Orvane::DjVu::ImageUtils::subsampleBackground(page().rgb.data(), kPageWidth * 3, 0, kPageWidth, kPageHeight, s,
                                                    masks, layer.data(), sw * 3, sw, sh,
                                                    Orvane::DjVu::ImageUtils::backgroundMinCount(uint32_t(s)), true);
    } else {
      Orvane::DjVu::ImageUtils::subsampleForeground(page().rgb.data(), kPageWidth * 3, 0, kPageWidth, kPageHeight, s,
                                                    masks, layer.data(), sw * 3, sw, sh);
    }
    benchmark::DoNotOptimize(layer.data());
  }
  setRate(state, double(kPageWidth) * kPageHeight);
}
BENCHMARK_CAPTURE(BM_encoderLayer, bg3, 3, true)->Name("subsampleBackground/bg3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_encoderLayer, fg12, 12, false)->Name("subsampleForeground/fg12")->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// up2: the page enlarged twice (the segmenter's upsample); down3: shrunk to a third (a 100 dpi preview).
void BM_resample(benchmark::State& state, bool up, bool sse2) {
  // Up gives 5100 × 6600 and down gives 850 × 1100; the up buffer alone is 100,980,000 bytes.
  const int32_t dw = up ? 2 * kPageWidth : kPageWidth / 3;
  const int32_t dh = up ? 2 * kPageHeight : kPageHeight / 3;
  std::vector<uint8_t> out(size_t(dw) * dh * 3);
  // The plain variant disables SSE2 only for this loop, and the flag is reset afterwards; no
  // return comes between the two calls, so later benchmarks always run with SSE2 allowed.
  _Orv_Internal_NS_::setForceNoSSE2(!sse2);
  for (auto _ : state) {
    Orvane::DjVu::Imaging::resample(0, page().rgb.data(), kPageWidth * 3, kPageWidth, kPageHeight, out.data(), dw * 3,
                                    dw, dh, Orvane::DjVu::Imaging::Rect{0, 0, dw, dh});
    benchmark::DoNotOptimize(out.data());
  }
  _Orv_Internal_NS_::setForceNoSSE2(false);
  // Source pixels are counted in both directions, so up2 and down3 rates share the same base.
  setRate(state, double(kPageWidth) * kPageHeight);
}
BENCHMARK_CAPTURE(BM_resample, up2_sse2, true, true)->Name("resample/up2/sse2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_resample, up2_plain, true, false)->Name("resample/up2/plain")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_resample, down3_sse2, false, true)->Name("resample/down3/sse2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_resample, down3_plain, false, false)->Name("resample/down3/plain")->Unit(benchmark::kMillisecond);

}  // namespace
