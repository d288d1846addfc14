// The segmenter on small made-up pages: level counts, margins, votes, upsampling, parameters and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "segmenter/djv_segmenter.h"
#include "segmenter_test_util.h"

using Orvane::DjVu::Seg::BlockData;
using Orvane::DjVu::Seg::SegmenterInternal;
using Orvane::DjVu::Seg::SegmenterParams;
using segmenter_test::GreyPage;
using segmenter_test::segment;

namespace {

SegmenterParams withFgIfEmpty() {
  SegmenterParams p;
  p.useFgIfEmpty = true;
  return p;
}

SegmenterParams withEdges() {
  SegmenterParams p;
  p.detectEdge = true;
  return p;
}

// 200 × 200 paper with a 24 × 24 black square at (80, 80) and a one-pixel speck at (180, 20); with a third
// level, one pixel inside the square is 1 instead of 0.
GreyPage squareAndSpeck(bool thirdLevel) {
  GreyPage p(200, 200, 255);
  p.rect(80, 80, 103, 103, 0);
  p.at(180, 20) = 0;
  if (thirdLevel) p.at(90, 90) = 1;
  return p;
}

// Two touching dark bars (0 and 80) at the page top: a strong grey edge runs inside one ink shape, and
// expansion closes only the ends of the split it makes. `levels` grey values in all, the extra ones as single
// pixels inside the black bar.
GreyPage edgePage(int32_t levels) {
  GreyPage p(96, 64, 255);
  p.rect(20, 0, 39, 9, 0);
  p.rect(40, 0, 59, 9, 80);
  for (int32_t k = 1; k <= levels - 3; ++k) p.at(20 + k, 2 + (k % 2) * 4) = uint8_t(k);
  return p;
}

// Paper darkening from 200 at the right to 90 at the left edge, with dark strokes from 2 pixels off that edge.
GreyPage strokesAtDarkEdge() {
  GreyPage p(160, 64, 0);
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 160; ++x) p.at(x, y) = uint8_t(90 + 110 * x / 159 + (x + 3 * y) % 3);
  }
  for (int32_t x = 2; x < 60; x += 6) p.rect(x, 4, x + 2, 59, 10);
  return p;
}

// A page-wide gradient from 60 at the left to 210 at the right (1 level in 1.3 px, as in a shaded chart
// cell), 192 × 112, crossed by a black line of 2 px at rows 50..51 and one at columns 100..101.
GreyPage gradientCrossedByLines() {
  GreyPage p(192, 112, 0);
  for (int32_t y = 0; y < 112; ++y) {
    for (int32_t x = 0; x < 192; ++x) p.at(x, y) = uint8_t(60 + 150 * x / 191);
  }
  p.rect(0, 50, 191, 51, 0);
  p.rect(100, 0, 101, 111, 0);
  return p;
}

// Text-like strokes on paper at the page's left, the rest paper: 96 × 32 with 16-pixel blocks.
GreyPage strokesAtLeft() {
  GreyPage p(96, 32, 250);
  for (int32_t x = 2; x < 14; x += 4) p.rect(x, 4, x + 1, 27, 10);
  p.at(60, 5) = 249;  // a third level, so the clean-up passes run
  return p;
}

// Fine two-level textures on paper 230..236, 192 × 128: a 1-pixel checkerboard of 60 and 200 at
// (20..131, 20..83) and a ramp from 25 to 75 % ordered-dithered to 0 and 255 by a 4 × 4 Bayer matrix at
// (20..131, 100..123). The checkerboard ends 4 pixels into a block of mostly paper (rows 80..83, columns
// 128..131), as the edge of a dithered picture does.
GreyPage fineTextures() {
  static const int32_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  GreyPage p = GreyPage::ramp(192, 128, 230, 236);
  for (int32_t y = 20; y <= 83; ++y) {
    for (int32_t x = 20; x <= 131; ++x) p.at(x, y) = (x + y) % 2 ? 200 : 60;
  }
  for (int32_t y = 100; y <= 123; ++y) {
    for (int32_t x = 20; x <= 131; ++x) {
      const int32_t level = 4 + 8 * (x - 20) / 111;  // of 16: 25 .. 75 % ink
      p.at(x, y) = kBayer[y % 4][x % 4] < level ? 0 : 255;
    }
  }
  return p;
}

}  // namespace

TEST(SegmenterCases, PagesAndWindows) {
  struct PageCase {
    const char* what;
    std::function<GreyPage()> page;
    SegmenterParams params;
    std::function<void(const GreyPage& mask)> check;  // mask: 0 ink, 255 white
  } pages[] = {
      {"one grey value gives an all-white mask", [] { return GreyPage(37, 21, 90); }, SegmenterParams(),
       [](const GreyPage& m) { EXPECT_EQ(m.count(0), 0u); }},
      {"one grey value with useFgIfEmpty gives an all-ink mask", [] { return GreyPage(37, 21, 90); },
       withFgIfEmpty(), [](const GreyPage& m) { EXPECT_EQ(m.count(255), 0u); }},
      {"two levels: the square is ink, far paper is white as with three (block deletion runs); the speck, "
       "darker than the paper, stays without noise deletion",
       [] { return squareAndSpeck(false); }, SegmenterParams(),
       [](const GreyPage& m) {
         EXPECT_EQ(m.countIn(80, 80, 103, 103, 0), 576u);
         EXPECT_EQ(m.at(180, 20), 0);
         EXPECT_EQ(m.count(0), 577u);
       }},
      {"three levels: the square is ink, far paper and the speck are white", [] { return squareAndSpeck(true); },
       SegmenterParams(),
       [](const GreyPage& m) {
         EXPECT_EQ(m.countIn(80, 80, 103, 103, 0), 576u);
         EXPECT_EQ(m.count(0), 576u);
         EXPECT_EQ(m.at(180, 20), 255);
       }},
      {"uniform paper 227..233 on 40x36, whose every window reaches past the page edge, comes out all white",
       [] { return GreyPage::ramp(40, 36, 227, 233); }, SegmenterParams(),
       [](const GreyPage& m) { EXPECT_EQ(m.count(0), 0u); }},
      {"the same paper on 48x48 has an inner one-class block and comes out all white",
       [] { return GreyPage::ramp(48, 48, 227, 233); }, SegmenterParams(),
       [](const GreyPage& m) { EXPECT_EQ(m.count(0), 0u); }},
      {"strokes on paper darkening to 90 at the page edge are ink up to the edge, the paper white",
       strokesAtDarkEdge, SegmenterParams(),
       [](const GreyPage& m) {
         for (int32_t x = 2; x < 60; x += 6) EXPECT_EQ(m.countIn(x, 4, x + 2, 59, 0), 168u) << "stroke at " << x;
         EXPECT_EQ(m.count(0), 10u * 168u) << "ink beside the strokes";
       }},
      {"a gradient is background whatever its grey, the black lines across it ink",
       gradientCrossedByLines, SegmenterParams(),
       [](const GreyPage& m) {
         EXPECT_EQ(m.countIn(0, 50, 191, 51, 0), 384u) << "the line across";
         EXPECT_EQ(m.countIn(100, 0, 101, 111, 0), 224u) << "the line down";
         EXPECT_EQ(m.count(0), 384u + 224u - 4u) << "ink beside the lines";
       }},
      {"paper next to text is voted white; two blocks away block deletion makes it white",
       strokesAtLeft, SegmenterParams(),
       [](const GreyPage& m) {
         EXPECT_EQ(m.countIn(2, 4, 3, 27, 0), 48u) << "the first stroke";
         EXPECT_EQ(m.countIn(32, 0, 47, 31, 0), 0u) << "the paper block beside the text's neighbour";
         EXPECT_EQ(m.countIn(48, 0, 95, 31, 0), 0u) << "paper further away";
       }},
      {"fine textures are thresholded pixel for pixel, to their last rows and columns, their paper white",
       fineTextures, SegmenterParams(),
       [](const GreyPage& m) {
         const GreyPage page = fineTextures();
         size_t wrong = 0, ink = 0;
         for (int32_t y = 0; y < page.height; ++y) {
           for (int32_t x = 0; x < page.width; ++x) {
             const bool dark = page.at(x, y) < 128;
             wrong += dark != (m.at(x, y) == 0);
             ink += dark;
           }
         }
         EXPECT_EQ(wrong, 0u) << "of " << ink << " dark pixels";
       }},
  };
  for (const PageCase& c : pages) {
    SCOPED_TRACE(c.what);
    const GreyPage page = c.page();
    c.check(segment(page, &c.params));
  }

  // detectEdge changes the mask only above 16 grey levels.
  for (int32_t levels : {16, 17}) {
    SCOPED_TRACE(testing::Message() << levels << " grey levels");
    const GreyPage page = edgePage(levels);
    ASSERT_EQ(page.levels(), size_t(levels));
    const SegmenterParams edges = withEdges();
    const bool differs = segment(page, &edges).pixels != segment(page, nullptr).pixels;
    EXPECT_EQ(differs, levels > 16);
  }

  // Windows analysed directly: 32 × 32 values for 16-pixel blocks, of a plane enlarged `upsample` times.
  struct WindowCase {
    const char* what;
    std::function<void(GreyPage&)> fill;
    int32_t type;
    int32_t upsample = 1;
  } windows[] = {
      {"values spanning 3 levels near black are uniform", [](GreyPage& w) { w.rect(0, 0, 15, 31, 3); }, 1},
      {"values spanning 3 levels near white are uniform", [](GreyPage& w) {
         w.fill(252);
         w.rect(0, 0, 15, 31, 255);
       }, 1},
      {"only lo and hi, 255 apart, are one class", [](GreyPage& w) { w.rect(0, 0, 15, 31, 255); }, 2},
      {"lo, hi and values within two levels of them are one class", [](GreyPage& w) {
         w.rect(0, 0, 15, 31, 255);
         w.rect(0, 0, 3, 3, 253);
         w.rect(4, 0, 7, 3, 254);
         w.rect(20, 0, 23, 3, 1);
       }, 2},
      {"a third value between them allows a threshold", [](GreyPage& w) {
         w.rect(0, 0, 15, 31, 255);
         w.rect(20, 0, 31, 31, 128);
       }, 0},
      {"a ramp from 60 to 184 rising 8 levels in 2 px has no edge: one class, however wide its spread",
       [](GreyPage& w) {
         for (int32_t x = 0; x < 32; ++x) w.rect(x, 0, x, 31, uint8_t(60 + 4 * x));
       }, 2},
      {"the same ramp crossed by a line of 2 px is two classes", [](GreyPage& w) {
         for (int32_t x = 0; x < 32; ++x) w.rect(x, 0, x, 31, uint8_t(60 + 4 * x));
         w.rect(0, 15, 31, 16, 0);
       }, 0},
      {"a ramp rising 24 levels in 2 px is an edge: two classes", [](GreyPage& w) {
         for (int32_t x = 0; x < 32; ++x) w.rect(x, 0, x, 31, uint8_t(std::min(255, 12 * x)));
       }, 0},
      {"that ramp enlarged twice (24 levels in 4 values) at upsample 2 is an edge too: two classes",
       [](GreyPage& w) {
         for (int32_t x = 0; x < 32; ++x) w.rect(x, 0, x, 31, uint8_t(12 * (x / 2)));
       }, 0, 2},
      {"the ramp from 60 rising 8 levels in 2 px, enlarged twice, at upsample 2 has no edge: one class",
       [](GreyPage& w) {
         for (int32_t x = 0; x < 32; ++x) w.rect(x, 0, x, 31, uint8_t(60 + 4 * (x / 2)));
       }, 2, 2},
      {"at upsample 16 the distance is one block (16 values), not more: a page line of 1 px across the block "
       "is two classes",
       [](GreyPage& w) {
         w.fill(200);
         w.rect(0, 8, 31, 23, 100);  // its blurred flanks
         w.rect(0, 9, 31, 22, 0);
       }, 0, 16},
  };
  for (const WindowCase& c : windows) {
    SCOPED_TRACE(c.what);
    GreyPage w(32, 32, 0);
    c.fill(w);
    const BlockData b = SegmenterInternal::analyseWindow(w.pixels.data(), w.width, 32, 16, c.upsample);
    EXPECT_EQ(b.type, c.type);
    if (c.type != 0) {
      EXPECT_EQ(b.darkFraction, 0.0f);
    }
    if (c.type == 1) {
      EXPECT_EQ(b.darkMean, float(w.min()));
    }
  }
}

TEST(SegmenterCases, UpsampleTwoOnThreeByTwo) {
  // A 3 × 2 page is analysed as 6 × 4, each page pixel replicated into a 2 × 2 square.
  GreyPage page(3, 2, 255);
  page.at(0, 0) = 0;
  page.at(1, 0) = 0;
  page.at(2, 1) = 128;
  SegmenterParams up;
  up.upsample = 2;
  SegmenterInternal s(&up);
  s.prepareGray(page.width, page.height, page.pixels.data(), page.width, 2);
  ASSERT_EQ(s.gray.width, 6);
  ASSERT_EQ(s.gray.height, 4);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(s.gray.row(y)[x], page.at(x / 2, y / 2)) << x << "," << y;
  }
  // Reduction: a square is ink only when all four of its pixels are; one white pixel makes it white.
  GreyPage out(6, 4, 0);
  out.at(2, 0) = 255;  // square (1, 0): three ink, one white
  out.at(5, 3) = 7;    // square (2, 1): any non-zero value is white
  out.at(4, 2) = 255;
  out.at(3, 3) = 255;  // square (1, 1)
  std::vector<uint8_t> mask(2, 0x5A);
  SegmenterInternal::reduceToMask({6, 4, 6, out.pixels.data()}, 2, 3, 2, mask.data(), 1);
  const GreyPage m = segmenter_test::unpack(mask, 1, 3, 2);
  EXPECT_EQ(m.pixels, (std::vector<uint8_t>{0, 255, 0, 0, 255, 255}));
  // Through the whole pipeline the dark pixels stay ink.
  const GreyPage twice = segment(page, &up);
  EXPECT_EQ(twice.at(0, 0), 0);
  EXPECT_EQ(twice.at(1, 0), 0);
  EXPECT_EQ(twice.at(0, 1), 255);
}

TEST(SegmenterCases, NullParamsAreTheDefaults) {
  const GreyPage page = strokesAtLeft();
  const SegmenterParams defaults;
  EXPECT_EQ(segment(page, nullptr).pixels, segment(page, &defaults).pixels);
}

TEST(SegmenterErrors, RefusedBeforeTheMaskIsTouched) {
  const GreyPage grey(64, 48, 200);
  std::vector<uint8_t> rgb(size_t(64) * 48 * 3, 200);
  struct Case {
    const char* what;
    int32_t photometric, blockSize, upsample, width, height;
    Orvane::ErrorCode code;
    const char* text;  // null: the code's own name
  } cases[] = {
      {"photometric 4", 4, 16, 1, 64, 48, Orvane::errInvalidParam, "Unknown photometric!"},
      {"photometric 7", 7, 16, 1, 64, 48, Orvane::errInvalidParam, "Unknown photometric!"},
      {"photometric -1", -1, 16, 1, 64, 48, Orvane::errInvalidParam, "Unknown photometric!"},
      {"block size 0", 0, 0, 1, 64, 48, Orvane::errInvalidParam, "errInvalidParam"},
      {"block size 3", 0, 3, 1, 64, 48, Orvane::errInvalidParam, "errInvalidParam"},
      {"upsample 0", 0, 16, 0, 64, 48, Orvane::errInvalidParam, "errInvalidParam"},
      {"upsample 17", 0, 16, 17, 64, 48, Orvane::errInvalidParam, "errInvalidParam"},
      {"upsample 16 on 2550x3300 needs planes past 2 GB", 0, 16, 16, 2550, 3300, Orvane::errOperationFailed,
       nullptr},
      {"upsample 8 on 2550x3300 needs planes of 540 MB each, past 2 GB in all", 0, 16, 8, 2550, 3300,
       Orvane::errOperationFailed, nullptr},
      {"block size 100000 on 100x100 needs planes of (5e5)^2 bytes", 0, 100000, 1, 100, 100,
       Orvane::errOperationFailed, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SegmenterParams p;
    p.blockSize = c.blockSize;
    p.upsample = c.upsample;
    const int32_t maskStride = (c.width + 7) / 8;
    std::vector<uint8_t> mask(size_t(maskStride) * size_t(c.height), 0x5A);
    // The page bytes are never read: the checks come first.
    try {
      Orvane::DjVu::Seg::segmentImage(rgb.data(), c.width * 3, c.photometric, c.width, c.height, &p, mask.data(),
                                      maskStride);
      ADD_FAILURE() << "no exception";
    } catch (const Orvane::Exception& e) {
      EXPECT_EQ(e.getErrorCode(), c.code);
      if (c.text) {
        EXPECT_TRUE(std::string(e.what()).find(std::string(": ") + c.text + "\n") != std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(std::vector<uint8_t>(mask.size(), 0x5A), mask) << "the mask was written";
  }
}

TEST(SegmenterErrors, BlurBeforeTheGreyPlane) {
  SegmenterInternal s(nullptr);
  try {
    s.bulr();
    ADD_FAILURE() << "no exception";
  } catch (const Orvane::Exception& e) {
    EXPECT_EQ(e.getErrorCode(), Orvane::errOperationFailed);
    EXPECT_NE(std::string(e.what()).find(": No grayimage prepared.\n"), std::string::npos) << e.what();
  }
}

TEST(SegmenterCases, ExtremeAcceptedParameters) {
  // A one-pixel line on paper. With 16-pixel blocks every block along the enlarged line sees paper in its
  // window, so the line stays ink; with 4-pixel blocks the enlarged line is wider than the windows.
  struct Case {
    const char* what;
    int32_t width, height, blockSize, upsample;
    bool lineInk;
  } cases[] = {
      {"block size 4 with upsample 16 on 64x48 runs", 64, 48, 4, 16, false},
      {"upsample 16 on 300x200 segments the line", 300, 200, 16, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GreyPage page(c.width, c.height, 240);
    page.rect(10, 10, 40, 10, 20);
    page.at(50, 30) = 200;
    SegmenterParams p;
    p.blockSize = c.blockSize;
    p.upsample = c.upsample;
    const GreyPage m = segment(page, &p);
    if (c.lineInk) {
      EXPECT_EQ(m.countIn(10, 10, 40, 10, 0), 31u) << "the line is ink";
      EXPECT_EQ(m.countIn(100, 50, 299, 199, 0), 0u) << "paper far from the line is white";
    }
  }
}

TEST(SegmenterCases, NoiseSizeFollowsTheResolution) {
  // Four isolated square dots (grey 20) beside strokes (10) on paper (250), so that noise deletion runs. The
  // largest noise object, 4 px at 300 dpi, is an area: it scales with the square of the resolution, so the
  // dot of an i at 100 dpi (2 × 2) stays, and at 600 dpi a dot of 4 × 4 is a speck. A dpi of 0 or below (the
  // resolution unknown) is 300 dpi, not a scale near nothing that would keep every speck.
  struct Case {
    int32_t dpi, side;
    bool kept;
  } cases[] = {{300, 2, false}, {150, 2, true}, {100, 2, true}, {72, 2, true}, {300, 4, true}, {600, 4, false},
               {0, 2, false},   {-1, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, dots of " << c.side << " px");
    GreyPage page(128, 96, 250);
    for (int32_t x = 2; x < 30; x += 6) page.rect(x, 4, x + 1, 90, 10);
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t x = 60 + 40 * (k % 2), y = 24 + 40 * (k / 2);
      page.rect(x, y, x + c.side - 1, y + c.side - 1, 20);
    }
    const GreyPage m = segment(page, nullptr, c.dpi);
    EXPECT_EQ(m.countIn(40, 0, 127, 95, 0), c.kept ? 4u * size_t(c.side * c.side) : 0u) << "the dots";
  }
}

TEST(SegmenterConcurrent, TwoThreadsGiveTheSequentialMasks) {
  GreyPage a = segmenter_test::textLikePage(600, 400, 1);
  GreyPage b = segmenter_test::textLikePage(500, 700, 2);
  const GreyPage ma = segment(a, nullptr), mb = segment(b, nullptr);
  GreyPage ta, tb;
  std::thread t1([&] {
    for (int k = 0; k < 3; ++k) ta = segment(a, nullptr);
  });
  std::thread t2([&] {
    for (int k = 0; k < 3; ++k) tb = segment(b, nullptr);
  });
  t1.join();
  t2.join();
  EXPECT_EQ(ta.pixels, ma.pixels);
  EXPECT_EQ(tb.pixels, mb.pixels);
}
