// What a render keeps of its source beside the ink: the thin black (lines and strokes) that renders black,
// the small marks (i-dots, full stops) that stay marks, and the hard edges it draws where the source is
// smooth. Each rule is given by the constants below; every window reads the page mirrored at its edges
// (… c b a | a b c …).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ink_figures.h"

namespace segmenter_render {

using segmenter_ink::Grey;

// Black: a mean of R, G, B below 60 and a chroma (largest less smallest) below 40; rendered black: below
// 90 and 60. Thin: within kThinReach pixels (a 9 × 9 square) of a pixel that is not black.
constexpr int32_t kBlackSum = 3 * 60, kBlackChroma = 40;
constexpr int32_t kRenderedBlackSum = 3 * 90, kRenderedBlackChroma = 60;
constexpr int32_t kThinReach = 4;
// A small mark: an 8-connected group of 2 to 60 pixels, at most 10 × 10, each kMarkContrast below the paper
// (the largest value of a 31 × 31 window after a 3 × 3 median); kept when the render, in the mark's box
// grown by 1, is half the mark's contrast below its own paper.
constexpr int32_t kMarkContrast = 60, kMarkMinArea = 2, kMarkMaxArea = 60, kMarkMaxSide = 10;
constexpr int32_t kMarkPaperWindow = 31;
// Smooth: the source's gradient (the largest over R, G, B of the Sobel magnitude / 8) stays below 6 over a
// 9 × 9 square; a new edge is a smooth pixel whose render gradient is 24 or more.
constexpr double kSmoothGradient = 6.0, kNewEdgeGradient = 24.0;
constexpr int32_t kSmoothWindow = 9;

// An RGB raster, rows packed with no gap.
struct Rgb {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  const uint8_t* at(int32_t x, int32_t y) const { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

inline int32_t mirror(int32_t i, int32_t n) {
  while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - i - 1;
  return i;
}

// The largest (or smallest) value of every side × side square of a plane, the plane mirrored at its edges:
// one pass along the rows, one along the columns.
template <class T>
std::vector<T> squareExtreme(const std::vector<T>& in, int32_t w, int32_t h, int32_t side, bool largest) {
  const int32_t r = side / 2;
  std::vector<T> rows(in.size()), out(in.size());
  auto better = [largest](T a, T b) { return largest ? std::max(a, b) : std::min(a, b); };
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      T v = in[size_t(y) * size_t(w) + size_t(x)];
      for (int32_t k = -r; k <= r; ++k) v = better(v, in[size_t(y) * size_t(w) + size_t(mirror(x + k, w))]);
      rows[size_t(y) * size_t(w) + size_t(x)] = v;
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      T v = rows[size_t(y) * size_t(w) + size_t(x)];
      for (int32_t k = -r; k <= r; ++k) v = better(v, rows[size_t(mirror(y + k, h)) * size_t(w) + size_t(x)]);
      out[size_t(y) * size_t(w) + size_t(x)] = v;
    }
  }
  return out;
}

struct Share {
  size_t total = 0, kept = 0;
  double percent() const { return total ? 100.0 * double(kept) / double(total) : 100.0; }
};

inline bool isBlack(const uint8_t* p, int32_t sumBelow, int32_t chromaBelow) {
  const int32_t lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
  return p[0] + p[1] + p[2] < sumBelow && hi - lo < chromaBelow;
}

// The source's thin black (black pixels within kThinReach of one that is not) and how much of it renders
// black.
inline Share thinBlack(const Rgb& source, const Rgb& render) {
  const int32_t w = source.width, h = source.height;
  std::vector<uint8_t> black(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      black[size_t(y) * size_t(w) + size_t(x)] = isBlack(source.at(x, y), kBlackSum, kBlackChroma);
    }
  }
  // Not black anywhere in the square: the smallest value of the square is 0. Outside the page counts as black.
  std::vector<uint8_t> padded(size_t(w + 2 * kThinReach) * size_t(h + 2 * kThinReach), 1);
  const int32_t pw = w + 2 * kThinReach;
  for (int32_t y = 0; y < h; ++y) {
    std::copy_n(&black[size_t(y) * size_t(w)], size_t(w), &padded[size_t(y + kThinReach) * size_t(pw) + kThinReach]);
  }
  const std::vector<uint8_t> eroded = squareExtreme(padded, pw, h + 2 * kThinReach, 2 * kThinReach + 1, false);
  Share s;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* inside = &eroded[size_t(y + kThinReach) * size_t(pw) + kThinReach];
    for (int32_t x = 0; x < w; ++x) {
      if (!black[size_t(y) * size_t(w) + size_t(x)] || inside[x]) continue;
      ++s.total;
      s.kept += isBlack(render.at(x, y), kRenderedBlackSum, kRenderedBlackChroma);
    }
  }
  return s;
}

// The paper around a mark: the largest value of a 31 × 31 square after a 3 × 3 median.
inline std::vector<int32_t> markPaper(const Grey& g) {
  const int32_t w = g.width, h = g.height;
  std::vector<int32_t> median(g.pixels.size());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t v[9];
      for (int32_t k = 0; k < 9; ++k) v[k] = g.at(mirror(x + k % 3 - 1, w), mirror(y + k / 3 - 1, h));
      std::nth_element(v, v + 4, v + 9);
      median[size_t(y) * size_t(w) + size_t(x)] = v[4];
    }
  }
  return squareExtreme(median, w, h, kMarkPaperWindow, true);
}

// The source's small marks and how many of them the render keeps, each against its own paper (markPaper).
inline Share smallMarks(const Grey& source, const Grey& render) {
  const int32_t w = source.width, h = source.height;
  const std::vector<int32_t> sp = markPaper(source), rp = markPaper(render);
  auto idx = [w](int32_t x, int32_t y) { return size_t(y) * size_t(w) + size_t(x); };
  std::vector<uint8_t> dark(source.pixels.size());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) dark[idx(x, y)] = sp[idx(x, y)] - source.at(x, y) >= kMarkContrast;
  }
  Share s;
  std::vector<int32_t> stack, group;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (!dark[idx(x, y)]) continue;
      dark[idx(x, y)] = 0;
      group.clear();
      stack.assign({x, y});
      int32_t x0 = x, x1 = x, y0 = y, y1 = y, contrast = 0;
      while (!stack.empty()) {
        const int32_t cy = stack.back();
        stack.pop_back();
        const int32_t cx = stack.back();
        stack.pop_back();
        x0 = std::min(x0, cx), x1 = std::max(x1, cx), y0 = std::min(y0, cy), y1 = std::max(y1, cy);
        contrast = std::max(contrast, sp[idx(cx, cy)] - source.at(cx, cy));
        group.push_back(cx);
        for (int32_t d = 0; d < 9; ++d) {
          const int32_t nx = cx + d % 3 - 1, ny = cy + d / 3 - 1;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h || !dark[idx(nx, ny)]) continue;
          dark[idx(nx, ny)] = 0;
          stack.push_back(nx);
          stack.push_back(ny);
        }
      }
      const int32_t area = int32_t(group.size());
      const bool small = x1 - x0 + 1 <= kMarkMaxSide && y1 - y0 + 1 <= kMarkMaxSide;
      if (!small || area < kMarkMinArea || area > kMarkMaxArea) continue;
      ++s.total;
      int32_t best = 0;
      for (int32_t yy = std::max(y0 - 1, 0); yy <= std::min(y1 + 1, h - 1); ++yy) {
        for (int32_t xx = std::max(x0 - 1, 0); xx <= std::min(x1 + 1, w - 1); ++xx) {
          best = std::max(best, rp[idx(xx, yy)] - render.at(xx, yy));
        }
      }
      s.kept += 2 * best >= contrast;
    }
  }
  return s;
}

// The gradient at every pixel: the largest over R, G, B of the Sobel magnitude / 8.
inline std::vector<double> gradient(const Rgb& a) {
  const int32_t w = a.width, h = a.height;
  std::vector<double> g(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y) {
    const int32_t ys[3] = {mirror(y - 1, h), y, mirror(y + 1, h)};
    for (int32_t x = 0; x < w; ++x) {
      const int32_t xs[3] = {mirror(x - 1, w), x, mirror(x + 1, w)};
      double best = 0;
      for (int32_t c = 0; c < 3; ++c) {
        auto v = [&](int32_t i, int32_t j) { return double(a.at(xs[i], ys[j])[c]); };
        const double gx = (v(2, 0) - v(0, 0)) + 2 * (v(2, 1) - v(0, 1)) + (v(2, 2) - v(0, 2));
        const double gy = (v(0, 2) - v(0, 0)) + 2 * (v(1, 2) - v(1, 0)) + (v(2, 2) - v(2, 0));
        best = std::max(best, std::hypot(gx, gy) / 8.0);
      }
      g[size_t(y) * size_t(w) + size_t(x)] = best;
    }
  }
  return g;
}

// The hard edges the render draws where the source is smooth (below kSmoothGradient over a kSmoothWindow
// square): the count of render pixels whose gradient is kNewEdgeGradient or more there.
inline size_t newEdges(const Rgb& source, const Rgb& render) {
  const std::vector<double> near = squareExtreme(gradient(source), source.width, source.height, kSmoothWindow, true);
  const std::vector<double> rendered = gradient(render);
  size_t n = 0;
  for (size_t i = 0; i < near.size(); ++i) n += near[i] < kSmoothGradient && rendered[i] >= kNewEdgeGradient;
  return n;
}

// The tone the eye sees of a halftone, a dither or a screen: the difference between the 16 × 16 averages of
// source and render, in grey levels, over every window inside `box`.
struct Tone {
  double mean = 0, max = 0;
};
constexpr int32_t kToneWindow = 16;

inline Tone toneDifference(const Grey& source, const Grey& render, const segmenter_ink::Box& box) {
  const int32_t w = box.x1 - box.x0, h = box.y1 - box.y0;
  // Summed-area tables of both, (w + 1) × (h + 1).
  const size_t stride = size_t(w + 1);
  std::vector<double> s(stride * size_t(h + 1)), r(s.size());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t o = size_t(y + 1) * stride + size_t(x + 1);
      s[o] = source.at(box.x0 + x, box.y0 + y) + s[o - 1] + s[o - stride] - s[o - stride - 1];
      r[o] = render.at(box.x0 + x, box.y0 + y) + r[o - 1] + r[o - stride] - r[o - stride - 1];
    }
  }
  auto sum = [&](const std::vector<double>& t, int32_t x, int32_t y) {
    const size_t top = size_t(y) * stride, bottom = size_t(y + kToneWindow) * stride;
    return t[bottom + size_t(x + kToneWindow)] - t[top + size_t(x + kToneWindow)] - t[bottom + size_t(x)] +
           t[top + size_t(x)];
  };
  Tone tone;
  size_t n = 0;
  for (int32_t y = 0; y + kToneWindow <= h; ++y) {
    for (int32_t x = 0; x + kToneWindow <= w; ++x, ++n) {
      const double d = std::abs(sum(s, x, y) - sum(r, x, y)) / (kToneWindow * kToneWindow);
      tone.mean += d;
      tone.max = std::max(tone.max, d);
    }
  }
  if (n) tone.mean /= double(n);
  return tone;
}

}  // namespace segmenter_render
