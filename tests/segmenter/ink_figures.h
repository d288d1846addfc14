// What a document keeps of its source's ink: the share of the ink that the mask holds, and the dark source
// pixels that render light, measured on ddjvu's mask and render of the page.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace segmenter_ink {

constexpr int32_t kPaperWindow = 31;      // the local paper is the 90th percentile of a 31 × 31 window
constexpr int32_t kPaperPercentile = 90;
constexpr int32_t kInkContrast = 40;      // ink is at least 40 levels darker than its local paper
constexpr int32_t kDarkSource = 60;       // a source pixel below 60 is dark ...
constexpr int32_t kLightRender = 160;     // ... and rendered above 160 it has turned light
constexpr int32_t kInvertedGroup = 20;    // light-rendered dark pixels count in 8-connected groups of 20 or more
constexpr int32_t kBlackSource = 30;      // black lines and letters: darker than a coloured fill of 40 % lightness
constexpr int32_t kMarkWindow = 9;        // a mark is thinner than 9 px: a 9 × 9 closing fills it in

// A grey plane, rows packed with no gap.
struct Grey {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  uint8_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Grey of RGB pixels by the ITU-R 601 weights, rounded (as image viewers and PIL convert colour to grey).
inline Grey luma(const uint8_t* rgb, int32_t width, int32_t height) {
  Grey g{width, height, std::vector<uint8_t>(size_t(width) * size_t(height))};
  for (size_t i = 0; i < g.pixels.size(); ++i) {
    const uint8_t* p = rgb + 3 * i;
    g.pixels[i] = uint8_t((19595u * p[0] + 38470u * p[1] + 7471u * p[2] + 0x8000u) >> 16);
  }
  return g;
}

// The local paper of every pixel: the 90th percentile (the value of rank ⌊0.9 · 961⌋ from the darkest) of
// the 31 × 31 window around it, the page mirrored at its edges (… c b a | a b c …). A sliding histogram
// per row.
inline Grey localPaper(const Grey& g) {
  const int32_t r = kPaperWindow / 2, w = g.width, h = g.height;
  const int32_t rank = kPaperWindow * kPaperWindow * kPaperPercentile / 100;
  auto mirror = [](int32_t i, int32_t n) {
    while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - i - 1;
    return i;
  };
  std::vector<int32_t> cols(size_t(w) + 2 * size_t(r));
  for (int32_t x = -r; x < w + r; ++x) cols[size_t(x + r)] = mirror(x, w);
  Grey p{w, h, std::vector<uint8_t>(g.pixels.size())};
  std::vector<const uint8_t*> rows(static_cast<size_t>(kPaperWindow));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t k = -r; k <= r; ++k) rows[size_t(k + r)] = &g.pixels[size_t(mirror(y + k, h)) * size_t(w)];
    uint32_t hist[256] = {};
    auto addColumn = [&](int32_t cx, int32_t d) {
      const int32_t sx = cols[size_t(cx + r)];
      for (const uint8_t* row : rows) hist[row[sx]] += uint32_t(d);
    };
    for (int32_t cx = -r; cx <= r; ++cx) addColumn(cx, 1);
    for (int32_t x = 0; x < w; ++x) {
      if (x > 0) {
        addColumn(x - r - 1, -1);
        addColumn(x + r, 1);
      }
      uint32_t below = 0;
      int32_t v = 0;
      while (below + hist[v] <= uint32_t(rank)) below += hist[v++];
      p.pixels[size_t(y) * size_t(w) + size_t(x)] = uint8_t(v);
    }
  }
  return p;
}

// The page closed by a `side` × `side` square (the largest value over the square, then the smallest over
// the square of that), the page mirrored at its edges: dark marks thinner than the square are filled in with
// what surrounds them, while dark areas wider than it, corners included, stay as they are.
inline Grey closing(const Grey& g, int32_t side) {
  const int32_t r = side / 2, w = g.width, h = g.height;
  auto mirror = [](int32_t i, int32_t n) {
    while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - i - 1;
    return i;
  };
  // One pass along rows or along columns: the largest or the smallest value over 2r + 1 pixels.
  auto pass = [&](const Grey& in, bool alongRows, bool largest) {
    Grey out{w, h, std::vector<uint8_t>(in.pixels.size())};
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        uint8_t v = in.at(x, y);
        for (int32_t k = -r; k <= r; ++k) {
          const uint8_t u = alongRows ? in.at(mirror(x + k, w), y) : in.at(x, mirror(y + k, h));
          v = largest ? std::max(v, u) : std::min(v, u);
        }
        out.pixels[size_t(y) * size_t(w) + size_t(x)] = v;
      }
    }
    return out;
  };
  return pass(pass(pass(pass(g, true, true), false, true), true, false), false, false);
}

// A region of the page, [x0, x1) × [y0, y1).
struct Box {
  int32_t x0, y0, x1, y1;
};

struct InkShare {
  size_t ink = 0, held = 0;
  double percent() const { return ink ? 100.0 * double(held) / double(ink) : 100.0; }
};

// Whether the mask (0 ink, 255 white) holds ink at (x, y) or at one of its eight neighbours.
inline bool heldInDilatedMask(const Grey& mask, int32_t x, int32_t y) {
  for (int32_t dy = -1; dy <= 1; ++dy) {
    for (int32_t dx = -1; dx <= 1; ++dx) {
      const int32_t mx = x + dx, my = y + dy;
      if (mx >= 0 && my >= 0 && mx < mask.width && my < mask.height && mask.at(mx, my) < 128) return true;
    }
  }
  return false;
}

// For each box, the source pixels that `counts(x, y)` takes and how many of them the mask (the source's size)
// holds, dilated by one pixel in all eight directions.
template <class Counts>
std::vector<InkShare> sharesInMask(const Grey& source, const Grey& mask, const std::vector<Box>& boxes, Counts counts) {
  std::vector<InkShare> shares(boxes.size());
  for (int32_t y = 0; y < source.height; ++y) {
    for (int32_t x = 0; x < source.width; ++x) {
      if (!counts(x, y)) continue;
      const bool held = heldInDilatedMask(mask, x, y);
      for (size_t b = 0; b < boxes.size(); ++b) {
        if (x < boxes[b].x0 || x >= boxes[b].x1 || y < boxes[b].y0 || y >= boxes[b].y1) continue;
        ++shares[b].ink;
        shares[b].held += held;
      }
    }
  }
  return shares;
}

// The source's ink (pixels kInkContrast below their local paper) in each box, and how much of it the mask holds.
inline std::vector<InkShare> inkInMask(const Grey& source, const Grey& mask, const std::vector<Box>& boxes) {
  const Grey paper = localPaper(source);
  return sharesInMask(source, mask, boxes, [&](int32_t x, int32_t y) {
    return int32_t(paper.at(x, y)) - int32_t(source.at(x, y)) >= kInkContrast;
  });
}

// The share of the black ink (ink whose source is below kBlackSource: lines and letters rather than the
// edges of coloured fills, which are darker than the paper beside them too) that lies in the dilated mask.
inline InkShare blackInkInMask(const Grey& source, const Grey& mask) {
  const Grey paper = localPaper(source);
  const std::vector<Box> page{{0, 0, source.width, source.height}};
  return sharesInMask(source, mask, page, [&](int32_t x, int32_t y) {
    const int32_t s = source.at(x, y);
    return s < kBlackSource && int32_t(paper.at(x, y)) - s >= kInkContrast;
  })[0];
}

// Marks of any grey in each box: ink that is also kInkContrast below the page closed by a kMarkWindow square,
// so a line or a letter on a coloured fill counts while the fill itself, its border with white paper
// included, does not; and how much of it the mask holds.
inline std::vector<InkShare> marksInMask(const Grey& source, const Grey& mask, const std::vector<Box>& boxes) {
  const Grey paper = localPaper(source);
  const Grey closed = closing(source, kMarkWindow);
  return sharesInMask(source, mask, boxes, [&](int32_t x, int32_t y) {
    const int32_t s = source.at(x, y);
    return int32_t(paper.at(x, y)) - s >= kInkContrast && int32_t(closed.at(x, y)) - s >= kInkContrast;
  });
}

// Source pixels darker than kDarkSource that render lighter than kLightRender, counted in 8-connected
// groups of at least kInvertedGroup pixels.
inline size_t invertedPixels(const Grey& source, const Grey& render) {
  const int32_t w = source.width, h = source.height;
  std::vector<uint8_t> hit(source.pixels.size());
  for (size_t i = 0; i < hit.size(); ++i) hit[i] = source.pixels[i] < kDarkSource && render.pixels[i] > kLightRender;
  size_t total = 0;
  std::vector<int32_t> stack;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (!hit[size_t(y) * size_t(w) + size_t(x)]) continue;
      size_t group = 0;
      hit[size_t(y) * size_t(w) + size_t(x)] = 0;
      stack.assign({x, y});
      while (!stack.empty()) {
        const int32_t cy = stack.back();
        stack.pop_back();
        const int32_t cx = stack.back();
        stack.pop_back();
        ++group;
        for (int32_t dy = -1; dy <= 1; ++dy) {
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t nx = cx + dx, ny = cy + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || !hit[size_t(ny) * size_t(w) + size_t(nx)]) continue;
            hit[size_t(ny) * size_t(w) + size_t(nx)] = 0;
            stack.push_back(nx);
            stack.push_back(ny);
          }
        }
      }
      if (group >= size_t(kInvertedGroup)) total += group;
    }
  }
  return total;
}

// The four vertical strips, the four horizontal strips and the four quadrants of a page: wherever light
// falls off or a chart sits, some of these quarters isolate it.
inline std::vector<Box> quarters(int32_t w, int32_t h) {
  std::vector<Box> q;
  for (int32_t k = 0; k < 4; ++k) q.push_back({w * k / 4, 0, w * (k + 1) / 4, h});
  for (int32_t k = 0; k < 4; ++k) q.push_back({0, h * k / 4, w, h * (k + 1) / 4});
  for (int32_t k = 0; k < 4; ++k) {
    q.push_back({w * (k % 2) / 2, h * (k / 2) / 2, w * (k % 2 + 1) / 2, h * (k / 2 + 1) / 2});
  }
  return q;
}

}  // namespace segmenter_ink
