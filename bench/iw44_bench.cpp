// IW44 encoding rate of a 300 dpi page and of its background and foreground layers, with c44
// coding the same page with the same plan for comparison. PIXFOLD_BENCH_PPM names a binary PPM
// to use as the page; without it the page is synthetic.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/temp_dir.h"
#include "iw44/iw44_encoder.h"
#include "orv_stream.h"

namespace {

using Orvane::DjVu::IW44::IW44Encoder;
namespace IW44 = Orvane::DjVu::IW44;

constexpr int kPageWidth = 2550;  // US letter at 300 dpi
constexpr int kPageHeight = 3300;

// Pixels are interleaved as three bytes each, in rows of width × 3 bytes with no padding.
struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

bool readPpm(const char* path, Rgb* img) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  int w = 0, h = 0, maxval = 0;
  // Only P6 files with maxval 255 and no header comments are accepted; the fgetc call consumes the
  // single whitespace byte between the header and the pixel data.
  const bool ok = std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && w > 0 && h > 0 &&
                  std::fgetc(f) != EOF;
  if (ok) {
    img->width = w;
    img->height = h;
    img->pixels.resize(size_t(w) * h * 3);
  }
  // A short read returns false, even though the buffer was already resized.
  const bool read = ok && std::fread(img->pixels.data(), 1, img->pixels.size(), f) == img->pixels.size();
  std::fclose(f);
  return read;
}

// A page of smooth colour fields with text-like strokes and a little noise.
Rgb synthetic(int width, int height) {
  Rgb img;
  img.width = width;
  img.height = height;
  img.pixels.resize(size_t(width) * height * 3);
  uint32_t s = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // A xorshift32 step runs once per pixel; each channel takes three bits of it, at bits 0, 8
      // and 16, which gives noise from −3 to +4.
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      uint8_t* p = &img.pixels[(size_t(y) * width + x) * 3];
      const double u = x / 97.0, v = y / 131.0;
      // Strokes fall only in every third 40-row band, on every fifth 7-pixel column group or the
      // band's first 4 rows, and 200 pixels away from the sides.
      const bool stroke = (y / 40) % 3 == 0 && ((x / 7) % 5 == 0 || (y % 40) < 4) && x > 200 && x < width - 200;
      for (int c = 0; c < 3; ++c) {
        // The product of sine and cosine keeps the field in 38..218 before noise; the value is
        // clamped to 0..255 before rounding.
        double val = 128 + 90 * std::sin(u * (c + 1) * 0.7 + v * 0.5) * std::cos(v * (3 - c) * 0.3 + u * 0.2);
        val += int(s >> (8 * c) & 7) - 3;
        if (stroke) val = 20;
        p[c] = uint8_t(std::lround(val < 0 ? 0 : val > 255 ? 255 : val));
      }
    }
  }
  return img;
}

const Rgb& page() {
  static const Rgb img = [] {
    Rgb p;
    const char* path = std::getenv("PIXFOLD_BENCH_PPM");
    // The PPM is used only when the variable is set, not empty, and the file reads fully;
    // otherwise the page is the synthetic 2550 × 3300 one.
    if (path && *path && readPpm(path, &p)) return p;
    return synthetic(kPageWidth, kPageHeight);
  }();
  return img;
}

// A layer of the page shrunk by `factor` (box average), as the page encoder hands them over.
Rgb shrunk(int factor) {
  const Rgb& src = page();
  Rgb out;
  // The division rounds up, so factor 3 gives 850 × 1100 and factor 12 gives 213 × 275 (from 212.5
  // × 275); edge blocks average fewer source pixels, and n is never zero.
  out.width = (src.width + factor - 1) / factor;
  out.height = (src.height + factor - 1) / factor;
  out.pixels.resize(size_t(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0, n = 0;
        for (int dy = 0; dy < factor && y * factor + dy < src.height; ++dy) {
          for (int dx = 0; dx < factor && x * factor + dx < src.width; ++dx) {
            sum += src.pixels[(size_t(y * factor + dy) * src.width + x * factor + dx) * 3 + c];
            ++n;
          }
        }
        // The average is truncated toward zero, not rounded.
        out.pixels[(size_t(y) * out.width + x) * 3 + c] = uint8_t(sum / n);
      }
    }
  }
  return out;
}

void encodeAll(benchmark::State& state, const Rgb& img, int intent) {
  IW44Encoder::Params params;
  params.intent = intent;
  params.quality = 75;
  size_t bytes = 0;
  for (auto _ : state) {
    // The encoder is created inside the loop, so its setup is timed; encode is called until it
    // returns false, and each call adds to the same storage.
    auto encoder = IW44Encoder::create(img.pixels.data(), img.width * 3, 0, img.width, img.height, params);
    Orvane::AutoPtr<Orvane::MemoryStorage> out = Orvane::MemoryStorage::create();
    uint32_t n = 0;
    while (encoder->encode(out.get(), &n)) {
    }
    bytes = out->getSize();
    benchmark::DoNotOptimize(bytes);
  }
  const double mp = double(img.width) * img.height / 1e6;
  state.counters["MP/s"] = benchmark::Counter(mp * double(state.iterations()), benchmark::Counter::kIsRate);
  // This is the coded size from the last iteration.
  state.counters["bytes"] = double(bytes);
}

// The full page and the layer shrunk by 3 use the BG44 intent, while the layer shrunk by 12 uses
// FG44, all at quality 75.
void Iw44Page(benchmark::State& state) { encodeAll(state, page(), IW44::kIntentBG44); }

void Iw44Layer850x1100(benchmark::State& state) {
  static const Rgb layer = shrunk(3);
  encodeAll(state, layer, IW44::kIntentBG44);
}

void Iw44Layer213x275(benchmark::State& state) {
  static const Rgb layer = shrunk(12);
  encodeAll(state, layer, IW44::kIntentFG44);
}

// c44 on the same page with the plan of a quality-75 background (74, 10, 4 and 9 slices).
void C44Page(benchmark::State& state) {
  const Rgb& img = page();
  const orv_test::TempDir dir("iw44bench");
  const std::string ppm = dir.file("page.ppm"), djvu = dir.file("page.djvu");
  FILE* f = std::fopen(ppm.c_str(), "wb");
  if (!f) {
    state.SkipWithError("cannot write the page");
    return;
  }
  std::fprintf(f, "P6\n%d %d\n255\n", img.width, img.height);
  std::fwrite(img.pixels.data(), 1, img.pixels.size(), f);
  std::fclose(f);
  // The slice values are cumulative: 74, then 84 − 74 = 10, 88 − 84 = 4 and 97 − 88 = 9 slices per
  // chunk.
  const std::string command = "c44 -slice 74,84,88,97 '" + ppm + "' '" + djvu + "' >/dev/null 2>&1";
  for (auto _ : state) {
    // Each iteration starts c44 through the shell, so process start-up is included in the time;
    // any nonzero exit stops the benchmark.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("c44 is not available");
      break;
    }
  }
  const double mp = double(img.width) * img.height / 1e6;
  state.counters["MP/s"] = benchmark::Counter(mp * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// Real time is used because c44 runs in a child process whose CPU time the benchmark's own CPU
// clock would not count; the IW44 benchmarks use it too, so all four stay comparable.
BENCHMARK(Iw44Page)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(C44Page)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Iw44Layer850x1100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Iw44Layer213x275)->Unit(benchmark::kMillisecond)->UseRealTime();
