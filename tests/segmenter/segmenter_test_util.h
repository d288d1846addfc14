// Grey test pages for the segmenter and a call that returns its mask one byte a pixel.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "djv_imageutils.h"
#include "segmenter/djv_segmenter.h"

namespace segmenter_test {

// A grey page (or a mask: 0 ink, 255 white), rows packed with no gap.
struct GreyPage {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;

  GreyPage() = default;
  GreyPage(int32_t w, int32_t h, uint8_t v) : width(w), height(h), pixels(size_t(w) * size_t(h), v) {}
  uint8_t& at(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  uint8_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  void fill(uint8_t v) { pixels.assign(pixels.size(), v); }
  void rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t v) {  // inclusive corners
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) at(x, y) = v;
    }
  }
  size_t countIn(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t v) const {
    size_t n = 0;
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) n += at(x, y) == v;
    }
    return n;
  }
  size_t count(uint8_t v) const { return countIn(0, 0, width - 1, height - 1, v); }
  size_t levels() const { return std::set<uint8_t>(pixels.begin(), pixels.end()).size(); }
  uint8_t min() const { return *std::set<uint8_t>(pixels.begin(), pixels.end()).begin(); }

  // Paper that cycles through the values lo..hi.
  static GreyPage ramp(int32_t w, int32_t h, int32_t lo, int32_t hi) {
    GreyPage p(w, h, 0);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) p.at(x, y) = uint8_t(lo + (x + 3 * y) % (hi - lo + 1));
    }
    return p;
  }
};

// Unpacks a packed mask into bytes: 0 ink, 255 white.
inline GreyPage unpack(const std::vector<uint8_t>& mask, int32_t maskStride, int32_t width, int32_t height) {
  GreyPage m(width, height, 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      m.at(x, y) = (mask[size_t(y) * size_t(maskStride) + size_t(x / 8)] >> (7 - x % 8)) & 1 ? 255 : 0;
    }
  }
  return m;
}

// Segments pixels of the given code at `dpi` and returns the mask one byte a pixel.
inline GreyPage segmentPixels(const uint8_t* pixels, int32_t stride, int32_t photometric, int32_t width,
                              int32_t height, const Orvane::DjVu::Seg::SegmenterParams* params,
                              int32_t dpi = Orvane::DjVu::Seg::kReferenceDpi) {
  const int32_t maskStride = (width + 7) / 8 + 3;  // a stride wider than the row
  std::vector<uint8_t> mask(size_t(maskStride) * size_t(height), 0x5A);
  Orvane::DjVu::Seg::segmentImage(pixels, stride, photometric, width, height, params, mask.data(), maskStride, dpi);
  return unpack(mask, maskStride, width, height);
}

inline GreyPage segment(const GreyPage& page, const Orvane::DjVu::Seg::SegmenterParams* params,
                        int32_t dpi = Orvane::DjVu::Seg::kReferenceDpi) {
  return segmentPixels(page.pixels.data(), page.width, Orvane::DjVu::ImageUtils::kPhotometricGray, page.width,
                       page.height, params, dpi);
}

// Paper with a little noise and rows of dark rectangles of varied sizes, like words in lines.
inline GreyPage textLikePage(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  GreyPage p(w, h, 0);
  for (uint8_t& v : p.pixels) v = uint8_t(225 + rng() % 12);
  for (int32_t y = 20; y + 30 < h; y += 40) {
    for (int32_t x = 10; x + 30 < w;) {
      const int32_t cw = 3 + int32_t(rng() % 14);
      p.rect(x, y, x + cw - 1, y + 8 + int32_t(rng() % 16), uint8_t(rng() % 60));
      x += cw + 2 + int32_t(rng() % 8);
    }
  }
  return p;
}

}  // namespace segmenter_test
