// The dots of a fine texture along a row: what the count finds on small patterns, and the SSE2 form counting
// what the plain one does on every pattern and length.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "segmenter/djv_segmenter_texture.h"

using Orvane::DjVu::Seg::countTextureRowPlain;
using Orvane::DjVu::Seg::kTextureStep;
using Orvane::DjVu::Seg::TextureRow;

namespace {

// A plane of w × 5 values with two columns and two rows of margin: the counted row is row 2, x = 2 .. w − 3.
struct Plane {
  // Full width of the plane, margins included; row() and n() are both derived from it.
  int32_t w;
  std::vector<uint8_t> v;
  // Calls f(x, y) for every one of the w × 5 positions and stores the results row by row, so row y
  // starts at y·w.
  Plane(int32_t width, const std::function<uint8_t(int32_t x, int32_t y)>& f) : w(width), v(size_t(width) * 5) {
    for (int32_t y = 0; y < 5; ++y) {
      for (int32_t x = 0; x < w; ++x) v[size_t(y) * size_t(w) + size_t(x)] = f(x, y);
    }
  }
  // Skips two whole rows (2·w) and two margin columns. For w = 24 the counted row starts at index
  // 50.
  const uint8_t* row() const { return v.data() + 2 * w + 2; }
  // Leaves two margin columns on each side, so w = 24 gives 20 counted pixels.
  int32_t n() const { return w - 4; }
};

// Runs the plain count over the middle row, passing the pointer, the plane width and the pixel
// count, and returns what it filled in.
TextureRow plain(const Plane& p) {
  TextureRow t;
  countTextureRowPlain(p.row(), p.w, p.n(), t);
  return t;
}

}  // namespace

TEST(TextureRow, CountsTheDotsOfSmallPatterns) {
  struct Case {
    const char* what;
    std::function<uint8_t(int32_t, int32_t)> f;
    uint32_t dots1, dots2;
    // The expected midpoints add the two levels once per dot. For example, the case a step apart
    // gives 20 × (100 + 148) = 4960.
    uint64_t midpoints;
  } cases[] = {
      {"a checkerboard of 0 and 255: every pixel is a dot one pixel from its neighbours",
       [](int32_t x, int32_t y) { return uint8_t((x + y) % 2 ? 255 : 0); }, 20, 0, 20 * 255},
      {"flat grey: none", [](int32_t, int32_t) { return uint8_t(128); }, 0, 0, 0},
      {"a checkerboard of 100 and 148, a step apart: all dots",
       [](int32_t x, int32_t y) { return uint8_t((x + y) % 2 ? 100 + kTextureStep : 100); }, 20, 0,
       20 * (200 + kTextureStep)},
      {"a checkerboard of 100 and 147, less than a step: none",
       [](int32_t x, int32_t y) { return uint8_t((x + y) % 2 ? 99 + kTextureStep : 100); }, 0, 0, 0},
      {"2 × 2 squares of 0 and 255: dots two pixels from their neighbours only",
       [](int32_t x, int32_t y) { return uint8_t((x / 2 + y / 2) % 2 ? 255 : 0); }, 0, 20, 20 * 255},
      {"vertical lines of one pixel: not dots (their neighbours down are alike)",
       [](int32_t x, int32_t) { return uint8_t(x % 2 ? 255 : 0); }, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A width of 24 gives 20 counted pixels, which is why every "all dots" case expects 20.
    const TextureRow t = plain(Plane(24, c.f));
    EXPECT_EQ(t.dots1, c.dots1);
    EXPECT_EQ(t.dots2, c.dots2);
    EXPECT_EQ(t.midpoints, c.midpoints);
  }
}

#if defined(__SSE2__)
// Uses the plain form as the reference, so the expected values need no hand count for random data.
TEST(TextureRow, SSE2CountsAsThePlainForm) {
  // A fixed seed makes a failing pattern reproducible.
  std::mt19937 rng(5);
  // Each lambda captures rng by reference, so every Plane draws new values. The last pattern's
  // levels are 48 apart with 0–2 of noise, so neighbouring differences fall between 46 and 50.
  const std::function<uint8_t(int32_t, int32_t)> patterns[] = {
      [&](int32_t, int32_t) { return uint8_t(rng()); },
      [&](int32_t, int32_t) { return uint8_t(rng() % 2 ? 255 : 0); },
      [&](int32_t x, int32_t y) { return uint8_t((x + y) % 2 ? 200 + rng() % 56 : rng() % 60); },
      [&](int32_t x, int32_t y) { return uint8_t(((x / 2 + y / 2) % 2 ? 150 : 102) + rng() % 3); },
  };
  // The lengths sit just below, at and above multiples of 16, the bytes in an SSE2 register, with
  // 1 and 45 added.
  for (int32_t n : {1, 15, 16, 17, 31, 32, 45, 64}) {
    for (const auto& f : patterns) {
      // The +4 supplies the two margin columns on each side, so the counted row holds exactly n
      // pixels.
      const Plane p(n + 4, f);
      TextureRow sse2;
      Orvane::DjVu::Seg::countTextureRowSSE2(p.row(), p.w, p.n(), sse2);
      const TextureRow expected = plain(p);
      // Streams n so that a failure names the length it happened at.
      EXPECT_EQ(sse2.dots1, expected.dots1) << n;
      EXPECT_EQ(sse2.dots2, expected.dots2) << n;
      EXPECT_EQ(sse2.midpoints, expected.midpoints) << n;
    }
  }
}
#endif
