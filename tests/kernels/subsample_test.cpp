// Masked subsampling: cell layout, averaging, hole filling and the reader's view of the layer.
#include "djv_subsample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../segmenter/quality_page.h"
#include "djv_imageutils.h"
#include "oracle_util.h"

using kernels_test::readFile;
using kernels_test::writeFile;

namespace IU = Orvane::DjVu::ImageUtils;

namespace {

struct Page {
  int32_t w, h, bpp;
  std::vector<uint8_t> px;    // w × h × bpp
  std::vector<uint8_t> mask;  // byte mask, w × h, 0 ink
};

// Subsamples with a byte mask and with the same mask packed; both must agree. Answers the layer.
std::vector<uint8_t> layerOf(const Page& p, int32_t s, int32_t invert, uint32_t minCount, uint8_t prefill = 0x77) {
  int32_t sw = 0, sh = 0;
  IU::estimateSubsampledSize(s, p.w, p.h, &sw, &sh);
  const int32_t pm = p.bpp == 1 ? 2 : 0;
  std::vector<uint8_t> a(size_t(sw * sh * p.bpp), prefill), b(a.size(), prefill);
  IU::subsampleWithMask(p.px.data(), p.w * p.bpp, pm, p.w, p.h, s, p.mask.data(), p.w, 0, a.data(), sw * p.bpp, sw,
                        sh, invert, minCount);
  const int32_t ps = (p.w + 7) / 8;
  std::vector<uint8_t> packed(size_t(ps * p.h));
  _Orv_Internal_NS_::packBytesToBits(p.mask.data(), p.w, p.w, p.h, packed.data(), ps);
  IU::subsampleWithMask(p.px.data(), p.w * p.bpp, pm, p.w, p.h, s, packed.data(), ps, 1, b.data(), sw * p.bpp, sw,
                        sh, invert, minCount);
  EXPECT_EQ(a, b) << "packed and byte masks disagree";
  return a;
}

// The encoder's layers of a page: its byte mask and the mask eroded, byte and packed forms, which must agree.
// background false: subsampleForeground; true: subsampleBackground with minCount and averageClear.
std::vector<uint8_t> codedLayerOf(const Page& p, int32_t s, bool background, uint32_t minCount = 0,
                                  bool averageClear = true, uint8_t prefill = 0x77, int32_t dpi = 0) {
  int32_t sw = 0, sh = 0;
  IU::estimateSubsampledSize(s, p.w, p.h, &sw, &sh);
  const int32_t pm = p.bpp == 1 ? 2 : 0;
  const int32_t ps = (p.w + 7) / 8;
  std::vector<uint8_t> eroded(p.mask.size()), packed(size_t(ps * p.h)), packedEroded(packed.size());
  _Orv_Internal_NS_::erodeMask(p.mask.data(), p.w, eroded.data(), p.w, p.w, p.h, 0);
  _Orv_Internal_NS_::packBytesToBits(p.mask.data(), p.w, p.w, p.h, packed.data(), ps);
  _Orv_Internal_NS_::erodeMask(packed.data(), ps, packedEroded.data(), ps, p.w, p.h, 1);
  const IU::LayerMasks bytes{p.mask.data(), p.w, eroded.data(), p.w, 0, dpi};
  const IU::LayerMasks bits{packed.data(), ps, packedEroded.data(), ps, 1, dpi};
  std::vector<uint8_t> layers[2];
  for (int k = 0; k < 2; ++k) {
    const IU::LayerMasks& m = k ? bits : bytes;
    layers[k].assign(size_t(sw * sh * p.bpp), prefill);
    if (background) {
      IU::subsampleBackground(p.px.data(), p.w * p.bpp, pm, p.w, p.h, s, m, layers[k].data(), sw * p.bpp, sw, sh,
                              minCount, averageClear);
    } else {
      IU::subsampleForeground(p.px.data(), p.w * p.bpp, pm, p.w, p.h, s, m, layers[k].data(), sw * p.bpp, sw, sh);
    }
  }
  EXPECT_EQ(layers[0], layers[1]) << "packed and byte masks disagree";
  return layers[0];
}

Page greyPage(int32_t w, int32_t h, uint8_t maskValue = 0xFF) {
  return Page{w, h, 1, std::vector<uint8_t>(size_t(w * h), 255), std::vector<uint8_t>(size_t(w * h), maskValue)};
}

}  // namespace

TEST(Subsample, CellSizeIsTheFactorReadersInfer) {
  struct Case {
    const char* what;
    int32_t s, w, h, r;
  } cases[] = {
      {"10x10 at 6: cells 5+5 both ways", 6, 10, 10, 5},
      {"10x4 at 6: cells 5+5 wide", 6, 10, 4, 5},
      {"height 7 at 3 keeps 3", 3, 3, 7, 3},
      {"10x7 at 3: 4x3 layer", 3, 10, 7, 3},
      {"exact multiple keeps s", 4, 16, 8, 4},
  };
  for (const Case& c : cases) {
    int32_t sw, sh;
    IU::estimateSubsampledSize(c.s, c.w, c.h, &sw, &sh);
    EXPECT_EQ(_Orv_Internal_NS_::subsampleCellSize(c.s, c.w, c.h, sw, sh), c.r) << c.what;
  }
  for (int32_t s = 1; s <= 12; ++s) {
    int32_t sw, sh;
    IU::estimateSubsampledSize(s, 2550, 3300, &sw, &sh);
    EXPECT_EQ(_Orv_Internal_NS_::subsampleCellSize(s, 2550, 3300, sw, sh), s) << "2550x3300 at " << s;
  }
}

TEST(Subsample, CellEdgesFromTheBottomLeft) {
  // Columns hold 10·x (or rows 10·y); every pixel is background, so each cell is its plain average.
  struct Case {
    const char* what;
    int32_t w, h, s;
    bool byRow;
    std::vector<uint8_t> layer;  // top row first
  } cases[] = {
      {"10x10 at 6: 5+5 columns", 10, 10, 6, false, {20, 70, 20, 70}},
      {"10x10 at 6: 5+5 rows", 10, 10, 6, true, {20, 20, 70, 70}},
      {"10x4 at 6: 5+5 wide", 10, 4, 6, false, {20, 70}},
      {"height 7 at 3: rows 3, 3, 1 from the bottom", 3, 7, 3, true, {0, 20, 50}},
      {"width 7 at 3: columns 3, 3, 1 from the left", 7, 3, 3, false, {10, 40, 60}},
  };
  for (const Case& c : cases) {
    Page p = greyPage(c.w, c.h);
    for (int32_t y = 0; y < c.h; ++y) {
      for (int32_t x = 0; x < c.w; ++x) p.px[size_t(y * c.w + x)] = uint8_t(10 * (c.byRow ? y : x));
    }
    EXPECT_EQ(layerOf(p, c.s, 1, 0), c.layer) << c.what;
    EXPECT_EQ(codedLayerOf(p, c.s, true), c.layer) << c.what << " (the encoder's background)";
  }
}

TEST(Subsample, RefusesBadFactorsSizesAndCodes) {
  uint8_t px[100] = {}, mask[100] = {}, dst[16];
  struct Case {
    const char* what;
    int32_t s, pm, sw, sh;
    const char* text;
  } cases[] = {
      {"s 0", 0, 2, 2, 2, "inSubsample must be positive integer."},
      {"s 13", 13, 2, 1, 1, "This function doesn't support over 12 inSubsample."},
      {"width mismatch", 6, 2, 3, 2, "There is a mismatch between srcWidth and subWidth"},
      {"height mismatch (width matches)", 6, 2, 2, 1, "There is a mismatch between srcWidth and subWidth"},
      {"code 4", 6, 4, 2, 2, "Unknown photometric!"},
      {"code -1", 6, -1, 2, 2, "Unknown photometric!"},
  };
  const IU::LayerMasks masks{mask, 10, mask, 10, 0};
  const std::function<void(const Case&)> calls[] = {
      [&](const Case& c) { IU::subsampleWithMask(px, 10, c.pm, 10, 10, c.s, mask, 10, 0, dst, 6, c.sw, c.sh, 1, 0); },
      [&](const Case& c) { IU::subsampleForeground(px, 10, c.pm, 10, 10, c.s, masks, dst, 6, c.sw, c.sh); },
      [&](const Case& c) { IU::subsampleBackground(px, 10, c.pm, 10, 10, c.s, masks, dst, 6, c.sw, c.sh, 0, true); },
  };
  const char* names[] = {"subsampleWithMask", "subsampleForeground", "subsampleBackground"};
  for (int f = 0; f < 3; ++f) {
    for (const Case& c : cases) {
      std::fill(std::begin(dst), std::end(dst), uint8_t(0x5A));
      try {
        calls[f](c);
        ADD_FAILURE() << names[f] << ", " << c.what << ": no exception";
      } catch (const Orvane::Exception& e) {
        EXPECT_EQ(e.getErrorCode(), Orvane::errInvalidParam) << names[f] << ", " << c.what;
        EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << names[f] << ", " << c.what << ": "
                                                                        << e.what();
        EXPECT_NE(std::string(e.what()).find(names[f]), std::string::npos) << e.what();
      }
      for (uint8_t v : dst) EXPECT_EQ(v, 0x5A) << names[f] << ", " << c.what << ": wrote before failing";
    }
  }
  int32_t sw;
  EXPECT_THROW(IU::estimateSubsampledSize(3, 10, 10, &sw, nullptr), Orvane::Exception);
  EXPECT_THROW(IU::estimateSubsampledSize(0, 10, 10, &sw, &sw), Orvane::Exception);
  EXPECT_THROW(IU::estimateSubsampledSize(13, 10, 10, &sw, &sw), Orvane::Exception);
}

TEST(Subsample, AveragesOnlyTheLayersPixels) {
  // Random RGB page and mask; every cell has pixels of both kinds, so no hole is filled and each layer pixel
  // is the plain per-channel average of its cell's pixels of that kind.
  std::mt19937 rng(3);
  const int32_t w = 23, h = 17, s = 4, sw = 6, sh = 5;
  Page p{w, h, 3, std::vector<uint8_t>(size_t(w * h * 3)), std::vector<uint8_t>(size_t(w * h))};
  for (auto& v : p.px) v = uint8_t(rng());
  for (int32_t i = 0; i < w * h; ++i) p.mask[size_t(i)] = (i % 3 == 0) ? 0 : uint8_t(1 + rng() % 255);
  for (int32_t invert : {0, 1}) {
    const std::vector<uint8_t> layer = layerOf(p, s, invert, 0);
    for (int32_t ly = 0; ly < sh; ++ly) {
      const int32_t rb = sh - 1 - ly;
      for (int32_t k = 0; k < sw; ++k) {
        uint32_t sum[3] = {0, 0, 0}, n = 0;
        for (int32_t yb = rb * s; yb < std::min((rb + 1) * s, h); ++yb) {
          const int32_t y = h - 1 - yb;
          for (int32_t x = k * s; x < std::min((k + 1) * s, w); ++x) {
            if ((p.mask[size_t(y * w + x)] != 0) != bool(invert)) continue;
            for (int c = 0; c < 3; ++c) sum[c] += p.px[size_t((y * w + x) * 3 + c)];
            ++n;
          }
        }
        ASSERT_GT(n, 0u);
        for (int c = 0; c < 3; ++c) {
          EXPECT_EQ(layer[size_t((ly * sw + k) * 3 + c)], sum[c] / n) << "invert " << invert << " cell " << k << "," << ly;
        }
      }
    }
  }
}

TEST(Subsample, CellAtMinCountIsAHoleAndGetsFilled) {
  // 9x9 page at 3: the bottom-left cell has `white` background pixels of value 200, the rest of the page 100.
  for (auto [white, expect] : {std::pair<int, int>{6, 100}, {7, 200}}) {
    Page p = greyPage(9, 9);
    std::fill(p.px.begin(), p.px.end(), uint8_t(100));
    int32_t n = 0;
    for (int32_t y = 6; y < 9; ++y) {
      for (int32_t x = 0; x < 3; ++x, ++n) {
        p.px[size_t(y * 9 + x)] = 200;
        p.mask[size_t(y * 9 + x)] = n < white ? 0xFF : 0;
      }
    }
    const std::vector<uint8_t> layer = layerOf(p, 3, 1, 6);
    EXPECT_EQ(layer[6], expect) << white << " white pixels with minCount 6";
    EXPECT_EQ(layer[0], 100);
    // The encoder's background with erosion off: the page around is open paper, so the same rule holds.
    const std::vector<uint8_t> coded = codedLayerOf(p, 3, true, 6, false);
    EXPECT_EQ(coded[6], expect) << white << " white pixels with minCount 6 (the encoder's background)";
    EXPECT_EQ(coded[0], 100);
  }
}

TEST(Subsample, HolesTakeTheNearestMeasuredScale) {
  // An 8x8-cell layer, foreground only in the top-right cell (value 40) and the bottom-left cell (value 200).
  // The 4x4 blocks around each take its value; scale 8 is not below the layer side, so the two 4x4 blocks
  // without ink are reached by no scale and take the mean of the measured cells.
  const int32_t s = 2, w = 16, h = 16;
  Page p = greyPage(w, h);
  auto ink = [&](int32_t x, int32_t y, uint8_t v) {
    p.px[size_t(y * w + x)] = v;
    p.mask[size_t(y * w + x)] = 0;
  };
  ink(15, 0, 40);
  ink(0, 15, 200);
  const std::vector<uint8_t> layer = layerOf(p, s, 0, 0);
  EXPECT_EQ(layer[0 * 8 + 7], 40);
  EXPECT_EQ(layer[7 * 8 + 0], 200);
  EXPECT_EQ(layer[0 * 8 + 4], 40) << "top-right 4x4 block";
  EXPECT_EQ(layer[7 * 8 + 3], 200) << "bottom-left 4x4 block";
  EXPECT_EQ(layer[0 * 8 + 0], 120) << "top-left 4x4 block";
  EXPECT_EQ(layer[7 * 8 + 7], 120) << "bottom-right 4x4 block";
}

TEST(Subsample, NoUninitialisedCells) {
  struct Case {
    const char* what;
    Page page;
    int32_t s, invert;
    uint32_t minCount;
  };
  std::vector<Case> cases;
  cases.push_back({"foreground of an all-white mask", greyPage(30, 30), 3, 0, 0});
  cases.push_back({"a 1 x n layer", greyPage(5, 40), 6, 0, 0});
  {
    Page p = greyPage(120, 120);
    for (int32_t y = 0; y < 3; ++y) {
      for (int32_t x = 117; x < 120; ++x) {
        p.mask[size_t(y * 120 + x)] = 0;
        p.px[size_t(y * 120 + x)] = 31;
      }
    }
    cases.push_back({"40x40 cells, ink in one corner cell", p, 3, 0, 0});
  }
  cases[1].page.mask[7] = 0;
  cases[1].page.px[7] = 90;
  for (const Case& c : cases) {
    const std::vector<uint8_t> zeros = layerOf(c.page, c.s, c.invert, c.minCount, 0x00);
    const std::vector<uint8_t> ones = layerOf(c.page, c.s, c.invert, c.minCount, 0xFF);
    EXPECT_EQ(zeros, ones) << c.what;
    for (bool background : {false, true}) {
      EXPECT_EQ(codedLayerOf(c.page, c.s, background, c.minCount, true, 0x00),
                codedLayerOf(c.page, c.s, background, c.minCount, true, 0xFF))
          << c.what << (background ? " (the encoder's background)" : " (the encoder's foreground)");
    }
  }
  EXPECT_EQ(layerOf(cases[0].page, 3, 0, 0, 0), std::vector<uint8_t>(100, 255)) << "no measured cell gives 255";
  EXPECT_EQ(codedLayerOf(cases[0].page, 3, false, 0, true, 0), std::vector<uint8_t>(100, 255))
      << "no measured cell gives 255 (the encoder's foreground)";
  EXPECT_EQ(layerOf(cases[2].page, 3, 0, 0, 0), std::vector<uint8_t>(1600, 31)) << "mean of the one measured cell";
  EXPECT_EQ(codedLayerOf(cases[2].page, 3, false, 0, true, 0), std::vector<uint8_t>(1600, 31))
      << "the one measured cell (the encoder's foreground)";
}

TEST(Subsample, FineMixesKeepTheirTone) {
  // Patterns that alternate mask and white pixel by pixel, over a whole 48x48 page: the erosion leaves (almost)
  // no clear paper, so every background cell takes the mean of the white pixels around it and every foreground
  // cell the mean of its mask pixels, not the colour of its darkest ink: the tone the eye averages is kept.
  struct Case {
    const char* what;
    std::function<uint8_t(int32_t x, int32_t y)> pixel;  // the page
    std::function<bool(int32_t x, int32_t y)> ink;       // its mask
    uint8_t fg, bg;
  } cases[] = {
      {"1-px checkerboard of 40 and 200", [](int32_t x, int32_t y) { return uint8_t((x + y) % 2 ? 200 : 40); },
       [](int32_t x, int32_t y) { return (x + y) % 2 == 0; }, 40, 200},
      {"dots of 2x2 pixels of 30 every 4 on 210",
       [](int32_t x, int32_t y) { return uint8_t(x % 4 < 2 && y % 4 < 2 ? 30 : 210); },
       [](int32_t x, int32_t y) { return x % 4 < 2 && y % 4 < 2; }, 30, 210},
      // Printed dots blurred by the scan, every 4 pixels: a core of 2x2 pixels of 20 and a rim of 8 of 110 in
      // the mask, paper of 230 in the corners between; the mask's mean is (4·20 + 8·110) / 12.
      {"blurred dots every 4 on 230",
       [](int32_t x, int32_t y) {
         const bool coreX = x % 4 == 1 || x % 4 == 2, coreY = y % 4 == 1 || y % 4 == 2;
         return uint8_t(coreX && coreY ? 20 : coreX || coreY ? 110 : 230);
       },
       [](int32_t x, int32_t y) { return x % 4 == 1 || x % 4 == 2 || y % 4 == 1 || y % 4 == 2; }, 80, 230},
  };
  for (const Case& c : cases) {
    Page p = greyPage(48, 48);
    for (int32_t y = 0; y < 48; ++y) {
      for (int32_t x = 0; x < 48; ++x) {
        p.px[size_t(y * 48 + x)] = c.pixel(x, y);
        p.mask[size_t(y * 48 + x)] = c.ink(x, y) ? 0 : 0xFF;
      }
    }
    EXPECT_EQ(codedLayerOf(p, 12, false), std::vector<uint8_t>(16, c.fg)) << c.what << ": foreground";
    EXPECT_EQ(codedLayerOf(p, 3, true, 6), std::vector<uint8_t>(256, c.bg)) << c.what << ": background";
  }
}

TEST(Subsample, FineDotsKeepTheirToneFrom200Dpi) {
  // Blurred dots every 6 pixels on a 48x48 page, as at the light end of a halftone: a core pixel of 20 in the
  // mask, a rim of the 4 pixels beside it of 140 outside, paper of 235. Most white is clear (open as text on
  // paper), but the marks are mostly edge: at 200 dpi and more, where no stroke of text is that thin, they are a
  // fine mix, whose background is the mean of the white pixels around each cell: even, where each cell's own
  // white pixels go from rim and paper to paper alone, and with the page's tone once the core renders in the
  // foreground. Below 200 dpi they are marks on paper and the background is paper.
  Page p = greyPage(48, 48);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 48; ++x) {
      const int32_t i = x % 6, j = y % 6;
      const bool core = i == 1 && j == 1, rim = std::abs(i - 1) + std::abs(j - 1) == 1;
      p.px[size_t(y * 48 + x)] = uint8_t(core ? 20 : rim ? 140 : 235);
      p.mask[size_t(y * 48 + x)] = core ? 0 : 0xFF;
    }
  }
  const std::vector<uint8_t> paper(256, 235);
  EXPECT_EQ(codedLayerOf(p, 3, true, 6, true, 0x77, 100), paper) << "at 100 dpi";
  EXPECT_EQ(codedLayerOf(p, 3, true, 6, true, 0x77, 0), paper) << "at an unknown resolution";
  const std::vector<uint8_t> bg = codedLayerOf(p, 3, true, 6, true, 0x77, 300);
  const std::vector<uint8_t> fg = codedLayerOf(p, 12, false, 0, true, 0x77, 300);
  EXPECT_EQ(fg, std::vector<uint8_t>(16, 20));
  // Inside the outer ring of cells, where the windows are whole, the background is the white pixels' mean.
  for (int32_t j = 1; j < 15; ++j) {
    for (int32_t i = 1; i < 15; ++i) EXPECT_EQ(bg[size_t(j * 16 + i)], 224) << "cell " << i << "," << j;
  }
  // The page as a reader composes it (each layer's cell over its pixels), against the source, in blocks of
  // 12x12: two periods of the dots.
  for (int32_t by = 0; by < 48; by += 12) {
    for (int32_t bx = 0; bx < 48; bx += 12) {
      int32_t source = 0, composed = 0;
      for (int32_t y = by; y < by + 12; ++y) {
        for (int32_t x = bx; x < bx + 12; ++x) {
          source += p.px[size_t(y * 48 + x)];
          // Layer rows run from the top; cell rows from the bottom meet them as the page is a whole number of
          // cells high.
          composed += p.mask[size_t(y * 48 + x)] ? bg[size_t(y / 3 * 16 + x / 3)] : fg[size_t(y / 12 * 4 + x / 12)];
        }
      }
      EXPECT_NEAR(composed / 144.0, source / 144.0, 3.0) << "the tone of block " << bx << "," << by;
    }
  }
}

TEST(Subsample, TheLightEndOfAScreenTakesItsMeanInTheForeground) {
  // 48x48 pixels of the light end of a scanned halftone at 300 dpi (dots of one to six pixels, blurred: dark
  // cores, lighter rims) with the mask the segmenter keeps of them, every dot whole. Most of the white is clear,
  // as beside text, but the marks are mostly edge: over the foreground's window of 36 pixels their white edge is
  // 1.5 to 2 times their pixels, where text at 300 dpi stays below 1.2. They are a fine mix: each foreground
  // cell is the mean of its mask pixels, not the colour of the dots' cores, which would render the picture up
  // to 40 levels darker there.
  const segmenter_quality::Raster grey =
      segmenter_quality::readPnm(std::string(ORV_KERNELS_DATA) + "/screen-light-end.pgm");
  const segmenter_quality::Raster mask =
      segmenter_quality::readPnm(std::string(ORV_KERNELS_DATA) + "/screen-light-end.pbm");
  for (const segmenter_quality::Raster* r : {&grey, &mask}) {
    ASSERT_EQ(r->width, 48);
    ASSERT_EQ(r->height, 48);
    ASSERT_EQ(r->channels, 1);
  }
  Page p{48, 48, 1, grey.pixels, mask.pixels};  // the mask read as 0 for ink, 255 for white
  const std::vector<uint8_t> fg = codedLayerOf(p, 12, false, 0, true, 0x77, 300);
  int32_t inked = 0;  // cells with mask pixels (the others are filled from them)
  for (int32_t cell = 0; cell < 16; ++cell) {
    int32_t sum = 0, n = 0;
    for (int32_t y = cell / 4 * 12; y < cell / 4 * 12 + 12; ++y) {
      for (int32_t x = cell % 4 * 12; x < cell % 4 * 12 + 12; ++x) {
        if (p.mask[size_t(y * 48 + x)] == 0) sum += p.px[size_t(y * 48 + x)], ++n;
      }
    }
    if (!n) continue;
    ++inked;
    EXPECT_NEAR(int(fg[size_t(cell)]), sum / n, 3) << "cell " << cell;
  }
  EXPECT_GE(inked, 12);
}

TEST(Subsample, ADenseCellAmongOpenOnesKeepsItsInk) {
  // Five foreground cells of 12 in a row (60x12): the middle one holds a dense stretch of a line of 100-dpi
  // text, strokes of ink (20) with an antialiased edge (150) in the mask every 5 pixels, so that only a third of
  // its white is clear, as in a fine mix; the cells around hold one such stroke on paper. The openness of the
  // cells around tells it from a fine mix: it takes the colour of its ink, as they do.
  Page p = greyPage(60, 12);
  for (int32_t y = 0; y < 12; ++y) {
    for (int32_t x = 0; x < 60; ++x) {
      const bool dense = x >= 24 && x < 36;
      const int32_t k = dense ? (x - 24) % 5 : x % 12 - 5;
      const uint8_t v = k == 0 ? 20 : k == 1 ? 150 : 250;
      p.px[size_t(y * 60 + x)] = v;
      p.mask[size_t(y * 60 + x)] = v < 200 ? 0 : 0xFF;
    }
  }
  EXPECT_EQ(codedLayerOf(p, 12, false), std::vector<uint8_t>(5, 20));
}

TEST(Subsample, ForegroundTakesTheColourOfItsInk) {
  // A 48x24 RGB page, fg cells of 12: in every cell a vertical stroke as a page at 72 to 100 dpi holds it,
  // one column of ink between two columns of antialiased edge, all three in the mask, on paper. The cell
  // takes the ink's colour, not the mean of ink and edge. A mask that cuts a texture into blobs (its pixels on
  // both sides of the paper) keeps the mean; so does a cell whose mask holds a block of a smooth area beside a
  // short line, where the line's ink is a tenth of the mask pixels: the block keeps (nearly) its colour, not
  // the line's.
  using RGB = std::array<uint8_t, 3>;
  enum Kind { kStroke, kTexture, kBlock };
  struct Case {
    const char* what;
    RGB paper, edge, core, fg;  // a block has the edge's colour, its line the core's
    Kind kind = kStroke;
  } cases[] = {
      {"black on white", {255, 255, 255}, {160, 160, 160}, {20, 20, 20}, {20, 20, 20}},
      {"black on grey paper (uneven light)", {150, 150, 150}, {80, 80, 80}, {10, 10, 10}, {10, 10, 10}},
      {"red on white", {255, 255, 255}, {228, 140, 140}, {200, 20, 20}, {200, 20, 20}},
      {"blue on white", {255, 255, 255}, {140, 145, 225}, {20, 30, 190}, {20, 30, 190}},
      {"light text in a dark box", {30, 30, 40}, {130, 130, 135}, {235, 235, 230}, {235, 235, 230}},
      {"a texture cut into blobs", {}, {}, {}, {127, 127, 127}, kTexture},
      // The mean of 81 pixels of 150 and 9 of 20.
      {"a 9x9 block of 150 beside a 9-pixel line of 20", {250, 250, 250}, {150, 150, 150}, {20, 20, 20},
       {137, 137, 137}, kBlock},
  };
  const int32_t w = 48, h = 24;
  for (const Case& c : cases) {
    Page p{w, h, 3, std::vector<uint8_t>(size_t(w * h * 3)), std::vector<uint8_t>(size_t(w * h), 0xFF)};
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const int32_t dx = x % 12 - 5;
        RGB v = std::abs(dx) > 1 ? c.paper : dx == 0 ? c.core : c.edge;
        bool ink = std::abs(dx) <= 1;
        if (c.kind == kTexture) {
          v.fill((x + y) % 2 ? 255 : 0);
          ink = x % 12 < 6;
        } else if (c.kind == kBlock) {
          const int32_t i = x % 12, j = y % 12;
          const bool block = i <= 8 && j <= 8, line = i == 10 && j <= 8;
          v = block ? c.edge : line ? c.core : c.paper;
          ink = block || line;
        }
        std::copy(v.begin(), v.end(), p.px.begin() + (y * w + x) * 3);
        p.mask[size_t(y * w + x)] = ink ? 0 : 0xFF;
      }
    }
    const std::vector<uint8_t> fg = codedLayerOf(p, 12, false);
    for (size_t i = 0; i < fg.size(); i += 3) {
      EXPECT_EQ((RGB{fg[i], fg[i + 1], fg[i + 2]}), c.fg) << c.what << ", cell " << i / 3;
    }
  }
}

TEST(Subsample, BackgroundBesideStrokesIsPaper) {
  // 2-px strokes of 10 every 8 pixels, in the mask, with a column of antialiased edge (150) on either side
  // outside it, on paper of 240: most white is clear, so the edge stays out of the background, which is paper
  // everywhere (cells beside a stroke are filled from the paper around), and the strokes' ink is 10.
  Page p = greyPage(48, 48);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 48; ++x) {
      const int32_t k = x % 8;
      p.px[size_t(y * 48 + x)] = uint8_t(k == 3 || k == 4 ? 10 : k == 2 || k == 5 ? 150 : 240);
      p.mask[size_t(y * 48 + x)] = k == 3 || k == 4 ? 0 : 0xFF;
    }
  }
  EXPECT_EQ(codedLayerOf(p, 3, true, 6), std::vector<uint8_t>(256, 240));
  EXPECT_EQ(codedLayerOf(p, 12, false), std::vector<uint8_t>(16, 10));
}


TEST(Subsample, RegistersWithDdjvu) {
  for (const char* tool : {"c44", "djvuextract", "djvumake", "ddjvu"}) ASSERT_TRUE(orv_test::requireTool(tool));
  // A 10x10 page with columns 0-4 black; the background layer at 6 with an all-white mask.
  Page p = greyPage(10, 10);
  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 0; x < 5; ++x) p.px[size_t(y * 10 + x)] = 0;
  }
  const std::vector<uint8_t> layer = layerOf(p, 6, 1, (6 * 6 * 6) / 9);
  ASSERT_EQ(layer.size(), 4u);

  const orv_test::TempDir scratch("subsample_ddjvu");
  const std::filesystem::path dir = scratch.path();
  std::string ppm = "P6\n2 2\n255\n";
  for (uint8_t v : layer) ppm += std::string(3, char(v));
  writeFile(dir / "bg.ppm", ppm);
  const std::string cmd = "cd '" + dir.string() +
                          "' && c44 -slice 74+13+10+10+10+10+10 bg.ppm bg.djvu >/dev/null 2>&1"
                          " && djvuextract bg.djvu BG44=bg.iw4 >/dev/null 2>&1"
                          " && djvumake p.djvu INFO=10,10,300 BG44=bg.iw4 >/dev/null 2>&1"
                          " && ddjvu -format=pgm p.djvu out.pgm 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string out = readFile(dir / "out.pgm");
  ASSERT_GE(out.size(), 100u);
  const std::string pixels = out.substr(out.size() - 100);
  ASSERT_EQ(out.substr(0, 2), "P5");
  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 0; x < 3; ++x) EXPECT_LE(uint8_t(pixels[size_t(y * 10 + x)]), 20) << x << "," << y;
    for (int32_t x = 7; x < 10; ++x) EXPECT_GE(uint8_t(pixels[size_t(y * 10 + x)]), 235) << x << "," << y;
  }
}

TEST(Subsample, RefusesLayersPastTwoGigabytesBeforeReading) {
  // 100000 x 100000 at 1: the working arrays would pass 2 GB; the buffers are never touched. The message
  // names the function called.
  uint8_t tiny[1] = {0};
  const IU::LayerMasks masks{tiny, 0, tiny, 0, 1};
  const std::function<void()> calls[] = {
      [&] { IU::subsampleWithMask(tiny, 0, 0, 100000, 100000, 1, tiny, 0, 1, tiny, 0, 100000, 100000, 1, 0); },
      [&] { IU::subsampleForeground(tiny, 0, 0, 100000, 100000, 1, masks, tiny, 0, 100000, 100000); },
      [&] { IU::subsampleBackground(tiny, 0, 0, 100000, 100000, 1, masks, tiny, 0, 100000, 100000, 0, true); },
  };
  const char* names[] = {"subsampleWithMask", "subsampleForeground", "subsampleBackground"};
  for (int f = 0; f < 3; ++f) {
    try {
      calls[f]();
      ADD_FAILURE() << names[f] << ": no exception";
    } catch (const Orvane::Exception& e) {
      EXPECT_EQ(e.getErrorCode(), Orvane::errOperationFailed) << e.what();
      EXPECT_EQ(std::string(Orvane::getExceptionText(e).c_str()),
                std::string(names[f]) + ": a layer of 100000x100000 is too large");
    }
  }
}
