// Masked subsampling: cell layout, averaging, hole filling and the reader's view of the layer.
#include "djv_subsample.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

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
  for (const Case& c : cases) {
    std::fill(std::begin(dst), std::end(dst), uint8_t(0x5A));
    try {
      IU::subsampleWithMask(px, 10, c.pm, 10, 10, c.s, mask, 10, 0, dst, 6, c.sw, c.sh, 1, 0);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const Orvane::Exception& e) {
      EXPECT_EQ(e.getErrorCode(), Orvane::errInvalidParam) << c.what;
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.what << ": " << e.what();
    }
    for (uint8_t v : dst) EXPECT_EQ(v, 0x5A) << c.what << ": wrote before failing";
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
  }
  EXPECT_EQ(layerOf(cases[0].page, 3, 0, 0, 0), std::vector<uint8_t>(100, 255)) << "no measured cell gives 255";
  EXPECT_EQ(layerOf(cases[2].page, 3, 0, 0, 0), std::vector<uint8_t>(1600, 31)) << "mean of the one measured cell";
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
  // 100000 x 100000 at 1: the working arrays would pass 2 GB; the buffers are never touched.
  uint8_t tiny[1] = {0};
  try {
    IU::subsampleWithMask(tiny, 0, 0, 100000, 100000, 1, tiny, 0, 1, tiny, 0, 100000, 100000, 1, 0);
    ADD_FAILURE() << "no exception";
  } catch (const Orvane::Exception& e) {
    EXPECT_EQ(e.getErrorCode(), Orvane::errOperationFailed) << e.what();
  }
}
