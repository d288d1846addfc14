// Mask rendering: a text page (2550x3300) drawn to 637x825 with the box and tent filters, in grey and RGB, in the
// SSE2 and the plain build, and in grey at its own size and enlarged by 1.5 (bilinear). MASK_RENDER_BENCH_PAGE
// names the page, a binary PBM (page 1 of bench/make-text-pages.sh DIR is DIR/clean/page-00.pbm). Rates are MP/s
// of page pixels.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jb2/jb2_extract.h"
#include "jb2/jb2_shape.h"
#include "orv_win32util.h"

namespace {

constexpr uint32_t kTargetWidth = 637, kTargetHeight = 825;
// The target: the reduced size above, the page's own, or 1.5 times the page's.
enum class Target { Reduced, Same, Enlarged };
constexpr uint32_t kGrey = 2, kRGB = 0;

struct Page {
  Orvane::AutoPtr<Orvane::DjVu::JB2::JB2Page> page;
  std::string error;
};

// The PBM named by MASK_RENDER_BENCH_PAGE as a JB2 page with its row index built.
const Page& benchPage() {
  static const Page loaded = [] {
    Page p;
    const char* path = std::getenv("MASK_RENDER_BENCH_PAGE");
    if (!path) {
      p.error = "MASK_RENDER_BENCH_PAGE names no PBM page";
      return p;
    }
    FILE* f = std::fopen(path, "rb");
    unsigned w = 0, h = 0;
    if (!f || std::fscanf(f, "P4 %u %u", &w, &h) != 2 || std::fgetc(f) == EOF || w == 0 || h == 0) {
      if (f) std::fclose(f);
      p.error = std::string(path) + ": not a binary PBM";
      return p;
    }
    const size_t stride = (w + 7) / 8;
    std::vector<uint8_t> bits(stride * h);
    const size_t got = std::fread(bits.data(), 1, bits.size(), f);
    std::fclose(f);
    if (got != bits.size()) {
      p.error = std::string(path) + ": pixel data ends early";
      return p;
    }
    for (uint8_t& b : bits) b = uint8_t(~b);  // PBM has 1 for black, packed masks 1 for white
    p.page = Orvane::DjVu::JB2::JB2Page::create(int32_t(w), int32_t(h));
    Orvane::DjVu::JB2::extractShapes(int32_t(w), int32_t(h), 1, int32_t(stride), bits.data(), nullptr, 0, 0, p.page.get());
    uint8_t pixel = 255;
    const Orvane::DjVu::JB2::Rect one{0, 0, 1, 1};
    p.page->renderMask(&pixel, 1, kGrey, &one, 0, 0, false, true);  // builds the row index
    return p;
  }();
  return loaded;
}

void BM_MaskRender(benchmark::State& state, uint32_t photometric, bool box, bool sse2, Target target) {
  const Page& p = benchPage();
  if (!p.page) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const uint32_t pw = uint32_t(p.page->getWidth()), ph = uint32_t(p.page->getHeight());
  const uint32_t tw = target == Target::Same ? pw : target == Target::Enlarged ? pw * 3 / 2 : kTargetWidth;
  const uint32_t th = target == Target::Same ? ph : target == Target::Enlarged ? ph * 3 / 2 : kTargetHeight;
  const uint32_t bpp = photometric == kGrey ? 1 : 3;
  std::vector<uint8_t> out(size_t(tw) * th * bpp);
  const Orvane::DjVu::JB2::Rect all{0, 0, int32_t(tw), int32_t(th)};
  _Orv_Internal_NS_::setForceNoSSE2(!sse2);
  for (auto _ : state) {
    std::fill(out.begin(), out.end(), uint8_t(255));
    p.page->renderMask(out.data(), int32_t(tw * bpp), photometric, &all, tw, th, false, box);
    benchmark::DoNotOptimize(out.data());
  }
  _Orv_Internal_NS_::setForceNoSSE2(false);
  state.counters["MP/s"] = benchmark::Counter(double(pw) * ph / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_MaskRender, grey_box_sse2, kGrey, true, true, Target::Reduced)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MaskRender, grey_box_plain, kGrey, true, false, Target::Reduced)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MaskRender, grey_tent_sse2, kGrey, false, true, Target::Reduced)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MaskRender, grey_tent_plain, kGrey, false, false, Target::Reduced)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MaskRender, rgb_box_sse2, kRGB, true, true, Target::Reduced)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MaskRender, rgb_box_plain, kRGB, true, false, Target::Reduced)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MaskRender, rgb_tent_sse2, kRGB, false, true, Target::Reduced)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MaskRender, rgb_tent_plain, kRGB, false, false, Target::Reduced)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MaskRender, grey_same_size, kGrey, true, true, Target::Same)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MaskRender, grey_bilinear_sse2, kGrey, true, true, Target::Enlarged)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MaskRender, grey_bilinear_plain, kGrey, true, false, Target::Enlarged)->Unit(benchmark::kMillisecond);

}  // namespace
