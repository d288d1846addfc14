// Decoding a 2550x3300 300-dpi page: a G4 TIFF and a JPEG, made once with ImageMagick.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "../tests/support/temp_dir.h"
#include "imaging/imaging.h"

using namespace Orvane;
using namespace Orvane::DjVu::ImageFiles;

namespace {

constexpr int kPageWidth = 2550;
constexpr int kPageHeight = 3300;

// Makes the page files in a temporary folder on first use; empty when ImageMagick is missing.
const std::string& pageFile(const char* name) {
  // The folder lives until the program ends, so the files made here serve both benchmarks; an
  // empty dir means the files are not made yet, and because a failure clears it again, convert is
  // retried on the next call.
  static const orv_test::TempDir folder("imaging-bench");
  static std::string dir;
  if (dir.empty()) {
    dir = folder.path();
    const std::string page = "-size " + std::to_string(kPageWidth) + "x" + std::to_string(kPageHeight) +
                             " -seed 11 plasma:fractal -blur 0x2 -density 300 -units PixelsPerInch";
    // One shell command renders the same seeded plasma twice: it is thresholded at 55% into a
    // bilevel G4 TIFF, then saved as a quality-85 JPEG, and the && skips the JPEG if the TIFF step
    // fails.
    const std::string cmd = "convert " + page + " -threshold 55% -compress Group4 " + dir + "/page.tif && convert " + page +
                            " -quality 85 " + dir + "/page.jpg";
    if (system(cmd.c_str()) != 0) dir.clear();
  }
  static std::string files[2];
  // Each name has its own slot, so a reference returned for one file stays valid after the other
  // is requested; any name other than page.tif uses slot 1.
  std::string& f = files[std::string(name) == "page.tif" ? 0 : 1];
  f = dir.empty() ? std::string() : dir + "/" + name;
  return f;
}

void decodePage(benchmark::State& state, const char* name) {
  const std::string& path = pageFile(name);
  if (path.empty()) {
    state.SkipWithError("ImageMagick (convert) is needed to make the page");
    return;
  }
  AutoPtr<ImagingFactory> factory = ImagingFactory::create();
  for (auto _ : state) {
    AutoPtr<Decoder> decoder;
    AutoPtr<Frame> frame;
    // Opening the file and creating the decoder both happen inside the timed loop, so they count
    // toward each decode.
    if (failed(factory->createDecoderFromFilename(String(path.c_str()), &decoder)) || failed(decoder->getFrame(0, &frame))) {
      state.SkipWithError(getLastErrorText().c_str());
      return;
    }
    benchmark::DoNotOptimize(frame.get());
  }
  // kIsIterationInvariantRate multiplies by the iteration count and divides by time, giving
  // megapixels per second.
  state.counters["MP/s"] = benchmark::Counter(double(kPageWidth) * kPageHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DecodeG4Tiff(benchmark::State& state) { decodePage(state, "page.tif"); }
void BM_DecodeJpeg(benchmark::State& state) { decodePage(state, "page.jpg"); }
BENCHMARK(BM_DecodeG4Tiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond);

}  // namespace
