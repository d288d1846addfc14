// Palette generation: shape colours, median cut and the nearest-colour search.
#include <algorithm>
#include <cstring>

#include "jb2/jb2_extract.h"
#include "jb2/jb2_palette.h"
#include "orv_cancel.h"
#include "orv_error.h"
#include "orv_string.h"

namespace _Orv_Internal_NS_ {

using Orvane::DjVu::Color;
using Orvane::DjVu::JB2::ShapeBitmap;
using Orvane::DjVu::JB2::ShapeList;

namespace {

// Histogram of 4 bits a channel, and the green groups of the index search (top six bits).
constexpr uint32_t kHistogramBins = 4096;
// A colour falls in group green >> 2, e.g. green 200 in group 50.
constexpr uint32_t kGreenBuckets = 64;
// Shapes coloured between two checks of the cancel request.
constexpr uint32_t kShapesPerCancelCheck = 1024;

uint8_t clampChannel(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
uint32_t blueOf(Color c) { return c & 0xFF; }
uint32_t greenOf(Color c) { return (c >> 8) & 0xFF; }
uint32_t redOf(Color c) { return (c >> 16) & 0xFF; }
Color makeColour(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }
// Top four bits of each channel, red most significant: 0x00FF8010 gives 15 × 256 + 8 × 16 + 1 =
// 3969.
uint32_t binOf(Color c) { return (redOf(c) >> 4) * 256 + (greenOf(c) >> 4) * 16 + (blueOf(c) >> 4); }
// Rounds half up and caps at 255; callers pass only a positive weight.
uint8_t meanChannel(float sum, float weight) {
  const float v = sum / weight + 0.5f;
  return v >= 255.0f ? 255 : uint8_t(v);
}

// The mean colour of one non-empty histogram bin, with the bin's pixel weight.
struct PData {
  uint8_t blue, green, red;
  uint32_t weight;
};

// Entries data[first .. first + count) of medianCut, with their total weight; extent is the
// largest channel spread last measured, 256 when not yet measured.
struct Box {
  uint32_t first;
  uint32_t count;
  uint32_t extent;
  uint64_t weight;
};

}  // namespace

Color pixelColour(const uint8_t* p, int32_t photometric) {
  switch (photometric) {
    case 0:
      return makeColour(p[0], p[1], p[2]);
    case 1:
      return makeColour(p[2], p[1], p[0]);
    case 2:
      return makeColour(p[0], p[0], p[0]);
    default: {
      // Each YCbCr byte is read as signed around 0; luma gets 128 back, so bytes 0, 0, 0 give grey
      // 128.
      const int32_t y = int8_t(p[0]);
      const int32_t cb = int8_t(p[1]);
      const int32_t cr = int8_t(p[2]);
      // t is 1.5 × cr by arithmetic shift: cr 20 gives t 30, raising red by 30 and lowering green
      // by 15.
      const int32_t t = cr + (cr >> 1);
      const int32_t r = y + 128 + t;
      const int32_t g = y + 128 - (cb >> 2) - (t >> 1);
      const int32_t b = y + 128 - (cb >> 2) + 2 * cb;
      return makeColour(clampChannel(r), clampChannel(g), clampChannel(b));
    }
  }
}

PaletteGenerator::PaletteGenerator() : histogram_(kHistogramBins), colours_(0, 128, nullptr, 128) {}

// Keeps colours_ sorted and free of duplicates by inserting each new colour at its lower_bound
// position.
void PaletteGenerator::addColour(Color c) {
  Color* begin = colours_.begin();
  Color* end = colours_.end();
  Color* at = std::lower_bound(begin, end, c);
  if (at != end && *at == c) return;
  const uint32_t pos = uint32_t(at - begin);
  colours_.insert(pos);
  colours_[pos] = c;
}

void PaletteGenerator::generatePalette(const ShapeList& shapes, Orvane::SimpleArray<Color>& paletteColours,
                                       Orvane::SimpleArray<uint32_t>& paletteIndices, const uint8_t* pixels,
                                       int32_t stride, int32_t photometric, int32_t width, int32_t height) {
  const uint32_t bpp = pixels ? Orvane::DjVu::JB2::colourBytesPerPixel(photometric) : 0;
  const uint32_t n = shapes.getSize();
  Orvane::SimpleArray<Color> shapeColours(n, n);
  for (uint32_t i = 0; i < n; ++i) {
    // Checked at shape 0 and then every kShapesPerCancelCheck shapes.
    if (i % kShapesPerCancelCheck == 0) Orvane::throwIfCancelled();
    const Orvane::DjVu::JB2::Shape* s = shapes[i].get();
    const ShapeBitmap& bm = *s->getBitmap();
    // Own-colour path: a shape with 100 ink bits adds 100 times its colour to its bin; a shape
    // without ink still puts its colour in colours_.
    if (!pixels) {
      const Color c = s->getColor();
      const uint64_t count = bm.countBits();
      if (count) {
        Bin& bin = histogram_[binOf(c)];
        bin.blue += double(count) * blueOf(c);
        bin.green += double(count) * greenOf(c);
        bin.red += double(count) * redOf(c);
        bin.weight += uint32_t(count);
      }
      shapeColours[i] = c;
      addColour(c);
      continue;
    }
    // Pixel path: the shape's colour is the mean of the image pixels under its ink bits that lie
    // inside width × height.
    uint64_t sumB = 0, sumG = 0, sumR = 0, count = 0;
    for (uint32_t r = 0; r < bm.height; ++r) {
      const int64_t py = int64_t(s->getY()) + r;
      if (py < 0 || py >= height) continue;
      const uint8_t* bits = bm.row(int32_t(r));
      const uint8_t* line = pixels + size_t(py) * size_t(stride);
      for (uint32_t c = 0; c < bm.width; ++c) {
        if (!((bits[c >> 3] >> (7 - (c & 7))) & 1)) continue;
        const int64_t px = int64_t(s->getX()) + c;
        if (px < 0 || px >= width) continue;
        const Color key = pixelColour(line + size_t(px) * bpp, photometric);
        Bin& bin = histogram_[binOf(key)];
        bin.blue += blueOf(key);
        bin.green += greenOf(key);
        bin.red += redOf(key);
        bin.weight += 1;
        sumB += blueOf(key);
        sumG += greenOf(key);
        sumR += redOf(key);
        ++count;
      }
    }
    // Each channel mean is truncated; a shape with no ink inside the page gets colour 0.
    const Color mean = count ? makeColour(uint32_t(sumR / count), uint32_t(sumG / count), uint32_t(sumB / count)) : 0;
    shapeColours[i] = mean;
    addColour(mean);
  }
  // Only more distinct colours than kMaxPaletteColours start medianCut; otherwise the palette is
  // exactly the distinct shape colours, and each shape's nearest index is its own colour at
  // distance 0.
  if (colours_.getSize() > kMaxPaletteColours) medianCut();
  // The green groups index colours_, which may have changed since the last search, so they are
  // rebuilt on the next lookup.
  greenBuckets_.clear();
  Orvane::SimpleArray<uint32_t> indices(n, n);
  for (uint32_t i = 0; i < n; ++i) indices[i] = n ? getNearestColorIndex(shapeColours[i]) : 0;
  paletteColours = colours_;
  paletteIndices = std::move(indices);
  // Only the pixel path recolours shapes, each to its palette entry.
  if (pixels) {
    for (uint32_t i = 0; i < n; ++i) shapes[i]->setColor(colours_[paletteIndices[i]]);
  }
}

void PaletteGenerator::medianCut() {
  std::vector<PData> data;
  data.reserve(kHistogramBins);
  // Each non-empty bin becomes one entry at its mean colour, so the cut works on at most 4096
  // entries.
  for (const Bin& bin : histogram_) {
    if (!bin.weight) continue;
    const float w = float(bin.weight);
    data.push_back(PData{meanChannel(float(bin.blue), w), meanChannel(float(bin.green), w), meanChannel(float(bin.red), w), bin.weight});
  }
  std::vector<Box> boxes;
  uint64_t total = 0;
  for (const PData& d : data) total += d.weight;
  boxes.push_back(Box{0, uint32_t(data.size()), 256, total});
  // Keeps boxes by weight, heaviest first; a box goes after those of equal weight.
  auto place = [&boxes](const Box& b) {
    auto it = std::find_if(boxes.begin(), boxes.end(), [&b](const Box& o) { return o.weight < b.weight; });
    boxes.insert(it, b);
  };
  while (boxes.size() < kMaxPaletteColours) {
    // Takes the heaviest box that may still split: at least two entries and a spread not yet found
    // to be 1 or less.
    auto it = std::find_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.count >= 2 && b.extent > 1; });
    if (it == boxes.end()) break;
    Box& box = *it;
    uint32_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (uint32_t k = box.first; k < box.first + box.count; ++k) {
      const uint32_t ch[3] = {data[k].blue, data[k].green, data[k].red};
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], ch[c]);
        hi[c] = std::max(hi[c], ch[c]);
      }
    }
    const uint32_t rb = hi[0] - lo[0], rg = hi[1] - lo[1], rr = hi[2] - lo[2];
    box.extent = std::max({rb, rg, rr});
    // The measured extent stays in the box, so the next search passes over it.
    if (box.extent <= 1) continue;
    auto first = data.begin() + box.first;
    auto last = first + box.count;
    // Sorts along the widest channel; ties prefer green, then red.
    if (rg >= rr && rg >= rb) {
      std::stable_sort(first, last, [](const PData& a, const PData& b) { return a.green < b.green; });
    } else if (rr >= rb) {
      std::stable_sort(first, last, [](const PData& a, const PData& b) { return a.red < b.red; });
    } else {
      std::stable_sort(first, last, [](const PData& a, const PData& b) { return a.blue < b.blue; });
    }
    // The head grows while it holds less than half the weight and leaves at least one entry to the
    // rest: weights 1, 1, 1, 1 split 2 and 2; weights 5, 1, 1, 1 split 5 and 3.
    uint32_t k = 1;
    uint64_t acc = data[box.first].weight;
    while (k < box.count - 1 && 2 * acc < box.weight) acc += data[box.first + k++].weight;
    const Box head{box.first, k, box.extent, acc};
    // The rest is marked unmeasured; the head keeps the parent's spread as an upper bound.
    const Box rest{box.first + k, box.count - k, 256, box.weight - acc};
    boxes.erase(it);
    place(head);
    place(rest);
  }
  // The palette becomes the weighted mean of each box, one colour per box.
  colours_.resize(0);
  for (const Box& b : boxes) {
    float sb = 0, sg = 0, sr = 0;
    for (uint32_t k = b.first; k < b.first + b.count; ++k) {
      sb += float(data[k].weight) * float(data[k].blue);
      sg += float(data[k].weight) * float(data[k].green);
      sr += float(data[k].weight) * float(data[k].red);
    }
    const float w = float(b.weight);
    colours_.add(makeColour(meanChannel(sr, w), meanChannel(sg, w), meanChannel(sb, w)));
  }
  // Keeps the palette ascending, as addColour does.
  std::sort(colours_.begin(), colours_.end());
  greenBuckets_.clear();
}

uint32_t PaletteGenerator::getNearestColorIndex(Color colour) {
  if (colours_.isEmpty()) {
    ORV_THROW("_Orv_Internal_NS_::PaletteGenerator::getNearestColorIndex", Orvane::errNotInitialized, "Palette data is not initialized");
  }
  // Built on first use: group g lists the indices of palette colours whose green >> 2 is g.
  if (greenBuckets_.empty()) {
    greenBuckets_.resize(kGreenBuckets);
    for (uint32_t i = 0; i < colours_.getSize(); ++i) greenBuckets_[greenOf(colours_[i]) >> 2].push_back(i);
  }
  const int32_t home = int32_t(greenOf(colour) >> 2);
  uint32_t best = 0;
  uint32_t bestDistance = UINT32_MAX;
  auto search = [&](int32_t bucket) {
    for (uint32_t i : greenBuckets_[size_t(bucket)]) {
      const Color p = colours_[i];
      const int32_t db = int32_t(blueOf(p)) - int32_t(blueOf(colour));
      const int32_t dg = int32_t(greenOf(p)) - int32_t(greenOf(colour));
      const int32_t dr = int32_t(redOf(p)) - int32_t(redOf(colour));
      // Squared distance is at most 3 × 255² = 195075, so it fits.
      const uint32_t d = uint32_t(db * db + dg * dg + dr * dr);
      if (d < bestDistance) {
        bestDistance = d;
        best = i;
      }
    }
  };
  search(home);
  // A non-empty home group decides the answer alone.
  if (bestDistance != UINT32_MAX) return best;
  // The home group is empty: widen ring by ring until no colour of a farther group can be nearer.
  // Groups k apart differ in green by at least 4k - 3.
  for (int32_t k = 1; k < int32_t(kGreenBuckets); ++k) {
    const uint32_t minGreen = uint32_t(4 * k - 3);
    // E.g. a best distance of 16 found one group away stops the search before two groups away,
    // since 5² = 25 > 16.
    if (bestDistance != UINT32_MAX && minGreen * minGreen > bestDistance) break;
    if (home - k >= 0) search(home - k);
    if (home + k < int32_t(kGreenBuckets)) search(home + k);
  }
  return best;
}

}  // namespace _Orv_Internal_NS_

