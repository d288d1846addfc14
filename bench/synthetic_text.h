// The synthetic page of text that the JB2 and page-encoder benchmarks code: lines of blocky
// letters on a 2550x3300 page, the same on every run.
#pragma once

#include <cstdint>

namespace bench_text {

constexpr int kPageWidth = 2550;   // 8.5 in at 300 dpi
constexpr int kPageHeight = 3300;  // 11 in at 300 dpi

// Calls ink(x, y) once for every ink pixel of the letters: lines 50 pixels apart of 22x32 letters
// made of a stem and a bar (with `bowls`, some with a ring too), spaces between words, all drawn
// from one fixed seed.
template <class Ink>
void drawLetters(bool bowls, Ink ink) {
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
          const int r2 = (x - 11) * (x - 11) + (y - 20) * (y - 20);
          const bool bowl = bowls && (glyph & 4) && r2 < 100 && r2 > 50;
          if (stem || bar || bowl) ink(left + x, top + y);
        }
      }
    }
  }
}

}  // namespace bench_text
