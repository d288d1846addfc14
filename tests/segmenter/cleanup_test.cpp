// The segmenter's clean-up passes on small hand-made planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "segmenter/djv_segmenter.h"

using Orvane::DjVu::Seg::PlaneView;
using Orvane::DjVu::Seg::SegmenterInternal;
using Orvane::DjVu::Seg::SegmenterParams;

namespace {

constexpr int32_t kBorder = 8;

// A w × h plane inside a buffer with a readable border of kBorder pixels of `fill`.
struct Plane {
  int32_t w, h, stride;
  std::vector<uint8_t> buf;
  Plane(int32_t w_, int32_t h_, uint8_t fill = 255)
      : w(w_), h(h_), stride(w_ + 2 * kBorder), buf(size_t(stride) * (h_ + 2 * kBorder), fill) {}
  uint8_t& at(int32_t x, int32_t y) { return buf[size_t(y + kBorder) * stride + size_t(x + kBorder)]; }
  PlaneView view() { return PlaneView{w, h, stride, &at(0, 0)}; }
  void rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t v) {  // inclusive corners
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) at(x, y) = v;
    }
  }
  // The w × h pixels as characters: '#' ink (0), '.' white (255), '?' anything else.
  std::string picture() {
    std::string s;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) s += at(x, y) == 0 ? '#' : at(x, y) == 255 ? '.' : '?';
      s += '\n';
    }
    return s;
  }
  static Plane fromPicture(const std::vector<std::string>& rows) {
    Plane p(int32_t(rows[0].size()), int32_t(rows.size()));
    for (int32_t y = 0; y < p.h; ++y) {
      for (int32_t x = 0; x < p.w; ++x) p.at(x, y) = rows[size_t(y)][size_t(x)] == '#' ? 0 : 255;
    }
    return p;
  }
  size_t inkCount() {
    size_t n = 0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) n += at(x, y) == 0;
    }
    return n;
  }
};

SegmenterInternal segmenter(int32_t blockSize = 4, int32_t maxNoise = 4, int32_t hue = 8, bool thicken = false) {
  SegmenterParams p;
  p.blockSize = blockSize;
  p.maxSizeOfNoiseObj = maxNoise;
  p.noiseHueThreshold = hue;
  p.thickenShapes = thicken;
  return SegmenterInternal(&p);
}

}  // namespace

TEST(SegCleanup, NoiseDeletionOfSpecks) {
  // A 2x2 speck at (4..5, 4..5), optionally a 3x3 square touching it at the corner (6, 6), on a 20x20 plane.
  // "dark" makes the blurred plane 0 under the ink, so the contrast test keeps what reaches it.
  struct Case {
    const char* what;
    int32_t speckSide;
    bool touching, dark;
    int32_t hue;
    size_t inkAfter;
  } cases[] = {
      {"isolated speck of 4 is erased whatever its contrast", 2, false, true, 8, 0},
      {"speck touching a region at a corner goes to the contrast test and stays", 2, true, true, 8, 13},
      {"touching speck without contrast is erased by the contrast test", 2, true, false, 8, 0},
      {"isolated speck of 9 goes to the contrast test and stays", 3, false, true, 8, 9},
      {"noise threshold 0 changes nothing", 2, false, false, 0, 4},
  };
  for (const Case& c : cases) {
    Plane out(20, 20), blur(20, 20);
    const int32_t e = 4 + c.speckSide - 1;
    out.rect(4, 4, e, e, 0);
    if (c.touching) out.rect(e + 1, e + 1, e + 3, e + 3, 0);
    if (c.dark) {
      for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 20; ++x) blur.at(x, y) = out.at(x, y);
      }
    }
    SegmenterInternal seg = segmenter(4, 4, c.hue);
    seg.blurred = blur.view();
    const std::string before = out.picture();
    seg.deleteNoise(out.view());
    EXPECT_EQ(out.inkCount(), c.inkAfter) << c.what << "\n" << out.picture();
    if (c.inkAfter != 0) {
      EXPECT_EQ(out.picture(), before) << c.what << ": what stays is unchanged";
    }
  }
}

TEST(SegCleanup, NoiseDeletionKeepsSolidRegionsLargerThanABlock) {
  // Blurred plane all white: every region has contrast 0, so only the solidity rule can keep one.
  struct Case {
    const char* what;
    int32_t side;
    bool hollow;
    bool kept;
  } cases[] = {
      {"solid 5x5 (25 > 16, 100 %) is kept", 5, false, true},
      {"solid 4x4 is one block, not more: erased", 4, false, false},
      {"hollow 6x6 (20 of 36 pixels) is erased", 6, true, false},
  };
  for (const Case& c : cases) {
    Plane out(20, 20), blur(20, 20);
    out.rect(5, 5, 5 + c.side - 1, 5 + c.side - 1, 0);
    if (c.hollow) out.rect(6, 6, 5 + c.side - 2, 5 + c.side - 2, 255);
    const size_t ink = out.inkCount();
    SegmenterInternal seg = segmenter();
    seg.blurred = blur.view();
    seg.deleteNoise(out.view());
    EXPECT_EQ(out.inkCount(), c.kept ? ink : 0) << c.what;
  }
}

TEST(SegCleanup, NoiseSums64) {
  // A page box at upsample 2: its blurred sum is about 8.7e9. With 64-bit sums the frame's mean equals the
  // box mean (contrast 0) and the frame is erased; a 32-bit sum would wrap and keep it.
  const int32_t w = 5120, h = 6656;
  Plane out(w, h), blur(w, h);
  out.rect(0, 0, w - 1, 0, 0);
  out.rect(0, h - 1, w - 1, h - 1, 0);
  out.rect(0, 0, 0, h - 1, 0);
  out.rect(w - 1, 0, w - 1, h - 1, 0);
  SegmenterInternal seg = segmenter(16);
  seg.blurred = blur.view();
  seg.deleteNoise(out.view());
  EXPECT_EQ(out.inkCount(), 0u);
}

TEST(SegCleanup, Expansion) {
  struct Case {
    const char* what;
    bool thicken;
    std::vector<std::string> before, after;
  } cases[] = {
      {"thickening makes a plus", true,
       {".......", ".......", ".......", "...#...", ".......", ".......", "......."},
       {".......", ".......", "...#...", "..###..", "...#...", ".......", "......."}},
      {"without thickening an isolated pixel stays one pixel", false,
       {".......", ".......", ".......", "...#...", ".......", ".......", "......."},
       {".......", ".......", ".......", "...#...", ".......", ".......", "......."}},
      {"a notch with three ink neighbours is filled", false,
       {".......", ".......", "..###..", "..#.#..", "..###..", ".......", "......."},
       {".......", ".......", "..###..", "..###..", "..###..", ".......", "......."}},
      {"ink one pixel from the edge does not grow", true,
       {".......", ".#.....", ".......", ".......", ".......", ".......", "......."},
       {".......", ".#.....", ".......", ".......", ".......", ".......", "......."}},
  };
  for (const Case& c : cases) {
    Plane out = Plane::fromPicture(c.before);
    SegmenterInternal seg = segmenter(4, 4, 8, c.thicken);
    seg.expand(out.view());
    std::string want;
    for (const std::string& r : c.after) want += r + "\n";
    EXPECT_EQ(out.picture(), want) << c.what;
  }
}

TEST(SegCleanup, EdgeDetectionSplitsInkAndAddsNone) {
  // A vertical grey edge between columns 9 and 10 under a horizontal ink bar: the bar is cut at the edge.
  {
    Plane gray(24, 12), out(24, 12);
    for (int32_t y = -kBorder; y < 12 + kBorder; ++y) {
      for (int32_t x = -kBorder; x < 24 + kBorder; ++x) gray.at(x, y) = x < 10 ? 50 : 200;
    }
    out.rect(4, 5, 18, 6, 0);
    SegmenterInternal seg = segmenter();
    seg.gray = gray.view();
    seg.edgeDetect(out.view());
    for (int32_t y = 5; y <= 6; ++y) {
      EXPECT_EQ(out.at(9, y), 255) << "row " << y << ":\n" << out.picture();
      EXPECT_EQ(out.at(10, y), 0) << "row " << y;
      EXPECT_EQ(out.at(8, y), 0) << "row " << y;
    }
  }
  // Random grey content and random ink: ink may turn white, white never turns ink.
  std::mt19937 rng(4);
  for (int trial = 0; trial < 5; ++trial) {
    Plane gray(40, 32), out(40, 32);
    for (auto& v : gray.buf) v = uint8_t(rng());
    for (int32_t y = 0; y < 32; ++y) {
      for (int32_t x = 0; x < 40; ++x) out.at(x, y) = rng() % 3 ? 0 : 255;
    }
    const Plane before = out;
    SegmenterInternal seg = segmenter();
    seg.gray = gray.view();
    seg.edgeDetect(out.view());
    size_t cleared = 0;
    for (size_t i = 0; i < out.buf.size(); ++i) {
      ASSERT_FALSE(before.buf[i] == 255 && out.buf[i] != 255) << "white became ink at byte " << i;
      cleared += before.buf[i] == 0 && out.buf[i] == 255;
    }
    EXPECT_GT(cleared, 0u) << "random content has edges through ink";
  }
}

TEST(SegCleanup, EdgeDetectionPinsEachBranch) {
  // A soft step from 50 to 200 (a grey profile across a straight line) over a 20x14 plane of ink, at four
  // angles that put the gradient in each branch of the test across the edge: |gx| >= |gy| or not, the signs
  // of gx and gy agreeing or not. The pixels that turn white were worked out apart from this code from the
  // rule: an edge where the magnitude is at least both neighbours N1 and N2 interpolated across it, ink
  // turning white there when both its neighbours across are ink (rows 1 to 10 are examined; the row above
  // row 1 counts as 0). Taking the other diagonal for N1 and N2 in any one branch changes its picture.
  static const uint8_t kProfile[9] = {50, 54, 66, 90, 130, 170, 190, 198, 200};
  struct Case {
    const char* what;
    int32_t (*across)(int32_t x, int32_t y);  // position across the step, in profile steps
    std::vector<std::string> after;
  } cases[] = {
      {"rising right and down, more to the right (|gx| >= |gy|, signs agree)",
       [](int32_t x, int32_t y) { return 2 * x + y - 22; },
       {"####################",
        "############.#######",
        "############.#######",
        "###########.########",
        "###########.########",
        "##########.#########",
        "##########.#########",
        "#########.##########",
        "#########.##########",
        "########.###########",
        "########.###########",
        "####################",
        "####################",
        "####################"}},
      {"rising right, falling down (|gx| >= |gy|, signs differ)",
       [](int32_t x, int32_t y) { return 3 * x - y - 18; },
       {"####################",
        "#######.############",
        "########.###########",
        "########.###########",
        "#########.##########",
        "#########.##########",
        "#########.##########",
        "##########.#########",
        "##########.#########",
        "##########.#########",
        "###########.########",
        "####################",
        "####################",
        "####################"}},
      {"rising down and right, more down (|gx| < |gy|, signs agree)",
       [](int32_t x, int32_t y) { return x + 3 * y - 20; },
       {"####################",
        "####################",
        "#################..#",
        "##############...###",
        "###########...######",
        "########...#########",
        "#####...############",
        "##...###############",
        "#.##################",
        "####################",
        "####################",
        "####################",
        "####################",
        "####################"}},
      {"rising down, falling right (|gx| < |gy|, signs differ)",
       [](int32_t x, int32_t y) { return 3 * y - x + 2; },
       {"####################",
        "#..#################",
        "###...##############",
        "######...###########",
        "#########...########",
        "############...#####",
        "###############...##",
        "##################.#",
        "####################",
        "####################",
        "####################",
        "####################",
        "####################",
        "####################"}},
  };
  for (const Case& c : cases) {
    Plane gray(20, 14), out(20, 14);
    for (int32_t y = -kBorder; y < 14 + kBorder; ++y) {
      for (int32_t x = -kBorder; x < 20 + kBorder; ++x) gray.at(x, y) = kProfile[std::clamp(c.across(x, y), 0, 8)];
    }
    out.rect(0, 0, 19, 13, 0);
    SegmenterInternal seg = segmenter();
    seg.gray = gray.view();
    seg.edgeDetect(out.view());
    std::string want;
    for (const std::string& r : c.after) want += r + "\n";
    EXPECT_EQ(out.picture(), want) << c.what;
  }
}

namespace {

// Runs block deletion on a 48x48 plane (12x12 blocks of 4) over the grey plane `gray`, whose map is 0
// everywhere except the listed thresholded blocks.
std::string deleteBlocks(Plane& out, Plane& gray, const std::vector<std::pair<int32_t, int32_t>>& thresholded) {
  Plane map(12, 12, 255);
  map.rect(0, 0, 11, 11, 0);
  for (auto [bx, by] : thresholded) map.at(bx, by) = 255;
  SegmenterInternal seg = segmenter(4);
  seg.gray = gray.view();
  seg.deleteBlock(out.view(), map.view());
  return out.picture();
}

}  // namespace

TEST(SegCleanup, BlockDeletionInvertsLightTextOnDarkBoxes) {
  // Rectangles drawn in order into the output plane (0 ink, 255 white) and the grey plane; the grey paper is
  // 230. The text lies in blocks (5, 5) and (6, 5), which were thresholded; every other block was vote-filled.
  struct Case {
    const char* what;
    std::vector<std::array<int32_t, 6>> rects;  // x0, y0, x1, y1, output value, grey value
    std::vector<std::array<int32_t, 4>> ink;    // the ink afterwards: x0, y0, x1, y1
  } cases[] = {
      {"light text on a dark box: the box is erased, the letters become ink",
       {{4, 4, 43, 43, 0, 30}, {21, 22, 26, 23, 255, 230}}, {{21, 22, 26, 23}}},
      {"nested boxes, dark and light in turn: only the innermost light text is ink",
       {{4, 4, 43, 43, 0, 30}, {8, 8, 39, 39, 255, 230}, {12, 12, 35, 35, 0, 30}, {21, 22, 26, 23, 255, 230}},
       {{21, 22, 26, 23}}},
      {"black lines across a coloured fill stay ink when the fill is erased",
       {{4, 4, 43, 43, 0, 150}, {4, 20, 43, 21, 0, 10}, {30, 4, 31, 43, 0, 10}},
       {{4, 20, 43, 21}, {30, 4, 31, 43}}},
      {"black lines across a navy fill, only 30 levels darker than it, stay ink; its grain does not",
       {{4, 4, 43, 43, 0, 36}, {4, 20, 43, 21, 0, 6}, {30, 4, 31, 43, 0, 6}, {10, 10, 10, 10, 0, 24}},
       {{4, 20, 43, 21}, {30, 4, 31, 43}}},
      {"black text inside a coloured fill stays ink; a light patch of the fill, inverted, is erased in its turn",
       {{4, 4, 43, 43, 0, 150}, {21, 21, 26, 22, 0, 20}, {10, 30, 13, 33, 255, 145}}, {{21, 21, 26, 22}}},
      {"a grey box's light text around a black dot: the text becomes ink, the dot stays ink",
       {{4, 4, 43, 43, 0, 90}, {20, 20, 27, 23, 255, 230}, {23, 21, 24, 22, 0, 0}}, {{20, 20, 27, 23}}},
  };
  for (const Case& c : cases) {
    Plane out(48, 48), gray(48, 48, 230);
    for (auto& r : c.rects) {
      out.rect(r[0], r[1], r[2], r[3], uint8_t(r[4]));
      gray.rect(r[0], r[1], r[2], r[3], uint8_t(r[5]));
    }
    const std::string got = deleteBlocks(out, gray, {{5, 5}, {6, 5}});
    Plane want(48, 48);
    for (auto& r : c.ink) want.rect(r[0], r[1], r[2], r[3], 0);
    EXPECT_EQ(got, want.picture()) << c.what;
  }
  // Ink that encloses nothing and reaches a vote-filled block is erased; ink only in thresholded blocks stays.
  Plane out(48, 48), gray(48, 48, 230);
  out.rect(1, 1, 6, 2, 0);
  out.rect(30, 30, 31, 31, 0);
  gray.rect(1, 1, 6, 2, 200);
  gray.rect(30, 30, 31, 31, 200);
  deleteBlocks(out, gray, {{7, 7}});
  Plane want(48, 48);
  want.rect(30, 30, 31, 31, 0);
  EXPECT_EQ(out.picture(), want.picture());
}
