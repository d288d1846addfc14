// Resampling: copies, bilinear enlargement, tent shrink, the reader of last resort (ImageMagick), plain vs SSE2.
#include "djv_resample.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "oracle_util.h"
#include "orv_win32util.h"

using Orvane::DjVu::Imaging::Rect;
using Orvane::DjVu::Imaging::resample;
namespace internal = _Orv_Internal_NS_;

namespace {

// Photometric code of a pixel size: grey, two channels, RGB, four channels.
int32_t codeOf(int32_t bpp) {
  // Any pixel size other than 1, 2 or 3 maps to code 7.
  return bpp == 1 ? 2 : bpp == 2 ? 5 : bpp == 3 ? 0 : 7;
}

struct Image {
  int32_t w = 0, h = 0, bpp = 1;
  std::vector<uint8_t> px;
  Image() = default;
  Image(int32_t w_, int32_t h_, int32_t bpp_, uint8_t fill = 0) : w(w_), h(h_), bpp(bpp_), px(size_t(w_) * h_ * bpp_, fill) {}
  uint8_t& at(int32_t x, int32_t y, int32_t c = 0) { return px[(size_t(y) * w + x) * bpp + c]; }
  uint8_t at(int32_t x, int32_t y, int32_t c = 0) const { return px[(size_t(y) * w + x) * bpp + c]; }
};

// Resamples src to dw × dh and answers the rectangle's pixels (the whole target by default).
Image scaled(const Image& src, int32_t dw, int32_t dh, Rect r = {}) {
  // A default Rect has width 0 and means the whole target. The output holds only the rectangle,
  // with stride r.width × bpp, and is prefilled with 0xCD.
  if (r.width == 0) r = {0, 0, dw, dh};
  Image out(r.width, r.height, src.bpp, 0xCD);
  resample(codeOf(src.bpp), src.px.data(), src.w * src.bpp, src.w, src.h, out.px.data(), r.width * src.bpp, dw, dh, r);
  return out;
}

Image randomImage(int32_t w, int32_t h, int32_t bpp, uint32_t seed) {
  std::mt19937 rng(seed);
  Image img(w, h, bpp);
  for (auto& v : img.px) v = uint8_t(rng());
  return img;
}

// Runs fn with the plain builds forced and answers what it returned.
template <class Fn>
auto plainForm(Fn fn) {
  // Sets the force flag before fn and clears it after, so later tests use the SSE2 forms again.
  internal::setForceNoSSE2(true);
  auto r = fn();
  internal::setForceNoSSE2(false);
  return r;
}

}  // namespace

TEST(Resample, EnlargeSevenByFiveToTwelveByNine) {
  const Image src = randomImage(7, 5, 1, 1);
  const Image out = scaled(src, 12, 9);
  // Target row 0 interpolates source row 0 only: changing rows 1..4 leaves it alone.
  Image other = src;
  // Rows 1..4 are inverted; target row 0 must not change.
  for (int32_t y = 1; y < 5; ++y) {
    for (int32_t x = 0; x < 7; ++x) other.at(x, y) = uint8_t(255 - src.at(x, y));
  }
  const Image out2 = scaled(other, 12, 9);
  for (int32_t x = 0; x < 12; ++x) EXPECT_EQ(out.at(x, 0), out2.at(x, 0)) << "column " << x;
  // Target column 11 samples 11 × 7/12 = 6.4166: column 6 alone, so row 0 is the source pixel itself.
  EXPECT_EQ(out.at(11, 0), src.at(6, 0));
  // Columns 0..5 are altered by XOR in every row. Target column 11 must keep every value, showing
  // it reads source column 6 alone.
  Image left = src;
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 6; ++x) left.at(x, y) = uint8_t(src.at(x, y) ^ 0x5A);
  }
  const Image out3 = scaled(left, 12, 9);
  for (int32_t y = 0; y < 9; ++y) EXPECT_EQ(out.at(11, y), out3.at(11, y)) << "row " << y;
  // Target pixel (0, 0) repeats source pixel (0, 0).
  EXPECT_EQ(out.at(0, 0), src.at(0, 0));
}

TEST(Resample, EnlargingOnePixelRepeatsIt) {
  for (int32_t bpp = 1; bpp <= 4; ++bpp) {
    Image src(1, 1, bpp);
    for (int32_t c = 0; c < bpp; ++c) src.at(0, 0, c) = uint8_t(37 * (c + 1));
    const Image out = scaled(src, 13, 6);
    for (int32_t y = 0; y < 6; ++y) {
      for (int32_t x = 0; x < 13; ++x) {
        for (int32_t c = 0; c < bpp; ++c) ASSERT_EQ(out.at(x, y, c), 37 * (c + 1)) << bpp << " bytes, " << x << "," << y;
      }
    }
  }
}

TEST(Resample, ShrinkingAConstantGivesTheConstantOrOneLess) {
  struct Case {
    int32_t sw, sh, dw, dh;
  } cases[] = {{9, 7, 4, 3}, {100, 100, 33, 33}, {2550, 40, 850, 13}, {31, 17, 30, 16}, {1000, 9, 7, 2}};
  // The scale factors include 3:1, about 3.03:1, a near-1 shrink of 31 to 30 and a very uneven
  // 1000 to 7. Float sums of a constant may land one below it, never above.
  for (const Case& c : cases) {
    for (uint8_t v : {uint8_t(0), uint8_t(1), uint8_t(128), uint8_t(255)}) {
      const Image out = scaled(Image(c.sw, c.sh, 3, v), c.dw, c.dh);
      for (uint8_t o : out.px) {
        ASSERT_TRUE(o == v || o + 1 == v) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " of " << int(v)
                                          << " gave " << int(o);
      }
    }
  }
}

TEST(Resample, ShrinkNineBySevenToFourByThree) {
  // The last target column reads source column trunc(3 × 2.25) + 1 = 7, filtered vertically; column 8 is
  // never read. The last target row is the horizontal pass of source row trunc(2 × 7/3) = 4 divided by sx.
  Image src = randomImage(9, 7, 1, 2);
  const Image out = scaled(src, 4, 3);
  // Inverting column 8 must leave the whole result unchanged.
  Image col8 = src;
  for (int32_t y = 0; y < 7; ++y) col8.at(8, y) = uint8_t(~src.at(8, y));
  EXPECT_EQ(scaled(col8, 4, 3).px, out.px) << "column 8 must not be read";
  Image rows = src;
  for (int32_t y = 0; y < 7; ++y) {
    for (int32_t x = 0; x < 9; ++x) {
      if (y != 4) rows.at(x, y) = uint8_t(~src.at(x, y));
    }
  }
  const Image out2 = scaled(rows, 4, 3);
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(out2.at(x, 2), out.at(x, 2)) << "last row reads source row 4 only";
  // Source rows of one value each: the last column is column 7's values blended, the last row row 4 alone.
  Image flat(9, 7, 1);
  for (int32_t y = 0; y < 7; ++y) {
    for (int32_t x = 0; x < 9; ++x) flat.at(x, y) = uint8_t(y == 4 ? 90 : 10);
  }
  const Image o = scaled(flat, 4, 3);
  for (int32_t x = 0; x < 4; ++x) EXPECT_TRUE(o.at(x, 2) == 90 || o.at(x, 2) == 89) << int(o.at(x, 2));
}

TEST(Resample, RectanglesMatchTheWholeImage) {
  struct Case {
    const char* what;
    int32_t sw, sh, dw, dh;
    int32_t bpp;
  } cases[] = {
      {"shrink", 97, 61, 30, 19, 3},
      {"enlarge", 23, 17, 61, 50, 2},
      {"enlarge one way, sample the other", 40, 10, 25, 31, 4},
      {"copy", 15, 9, 15, 9, 1},
  };
  for (const Case& c : cases) {
    const Image src = randomImage(c.sw, c.sh, c.bpp, 7);
    const Image whole = scaled(src, c.dw, c.dh);
    // The rectangles are a small interior patch, the bottom-right 5×4 corner, one full column and
    // one full row. Each must match the same pixels of the full result, so clipping does not shift
    // sampling positions.
    for (Rect r : {Rect{2, 1, 3, 2}, Rect{c.dw - 5, c.dh - 4, 5, 4}, Rect{7, 0, 1, c.dh}, Rect{0, 3, c.dw, 1}}) {
      const Image part = scaled(src, c.dw, c.dh, r);
      for (int32_t y = 0; y < r.height; ++y) {
        for (int32_t x = 0; x < r.width; ++x) {
          for (int32_t ch = 0; ch < c.bpp; ++ch) {
            ASSERT_EQ(part.at(x, y, ch), whole.at(r.x + x, r.y + y, ch))
                << c.what << ": rect {" << r.x << "," << r.y << "," << r.width << "," << r.height << "} at " << x << ","
                << y;
          }
        }
      }
    }
  }
  // Equal sizes with {2, 1, 3, 2}: three pixels of source rows 1 and 2 from column 2.
  const Image src = randomImage(15, 9, 1, 8);
  // At equal sizes the rectangle is a plain copy of the source window.
  const Image part = scaled(src, 15, 9, Rect{2, 1, 3, 2});
  EXPECT_EQ(part.px, (std::vector<uint8_t>{src.at(2, 1), src.at(3, 1), src.at(4, 1), src.at(2, 2), src.at(3, 2),
                                           src.at(4, 2)}));
}

TEST(Resample, RampsShrinkToTheSpanCentre) {
  // The tent surface of a linear ramp is the ramp, so its average over a span is the span's centre.
  struct Case {
    int32_t sw, sh, dw, dh;
  } cases[] = {{250, 40, 83, 13}, {255, 255, 100, 77}, {200, 60, 199, 59}, {256, 256, 16, 16}};
  for (const Case& c : cases) {
    for (bool alongY : {false, true}) {
      Image src(c.sw, c.sh, 1);
      for (int32_t y = 0; y < c.sh; ++y) {
        for (int32_t x = 0; x < c.sw; ++x) src.at(x, y) = uint8_t(std::min(255, alongY ? y : x));
      }
      const Image out = scaled(src, c.dw, c.dh);
      const int32_t last = alongY ? c.dh - 1 : c.dw - 1;
      for (int32_t y = 0; y < c.dh - 1; ++y) {
        for (int32_t x = 0; x < c.dw - 1; ++x) {
          const int32_t u = alongY ? y : x;
          if (u == last) continue;
          // Centre (u + 1/2) × src / dst, truncated, in exact integers.
          const int32_t centre = alongY ? (2 * u + 1) * c.sh / (2 * c.dh) : (2 * u + 1) * c.sw / (2 * c.dw);
          const int32_t got = out.at(x, y);
          ASSERT_TRUE(got == centre || got + 1 == centre)
              << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << (alongY ? " y" : " x") << " ramp at " << x
              << "," << y << ": " << got << ", centre " << centre;
        }
      }
    }
  }
}

TEST(Resample, EnlargementAgreesWithImageMagickOnSmoothContent) {
  ASSERT_TRUE(orv_test::requireTool("convert"));
  const int32_t w = 64, h = 48;
  Image src(w, h, 1);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      src.at(x, y) = uint8_t(128 + 60 * std::sin(x * 0.07) * std::cos(y * 0.05) + 0.8 * x - 0.5 * y);
    }
  }
  const orv_test::TempDir scratch("resample_magick");
  const std::filesystem::path dir = scratch.path();
  kernels_test::writeFile(dir / "in.pgm", "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" +
                                              std::string(src.px.begin(), src.px.end()));
  // Changing into the folder lets the file names go unquoted. Triangle at 200% is the filter
  // compared against our bilinear enlargement.
  const std::string cmd = "cd '" + dir.string() + "' && convert in.pgm -filter triangle -resize 200% -depth 8 out.pgm";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string bytes = kernels_test::readFile(dir / "out.pgm");
  ASSERT_GE(bytes.size(), size_t(4 * w * h));
  // Taking the last 4 × w × h bytes skips the PGM header whatever its length.
  const std::string theirs = bytes.substr(bytes.size() - size_t(4 * w * h));
  const Image ours = scaled(src, 2 * w, 2 * h);
  double se = 0;
  for (size_t i = 0; i < ours.px.size(); ++i) {
    const double d = double(ours.px[i]) - double(uint8_t(theirs[i]));
    se += d * d;
  }
  const double mse = se / double(ours.px.size());
  // PSNR 40 dB means an MSE of at most 255² / 10^4 ≈ 6.5. An exact match is given 99 to avoid
  // taking the log of an infinite ratio.
  const double psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GE(psnr, 40.0) << "PSNR against ImageMagick's triangle filter";
}

TEST(Resample, UndescribedColumnsStayInsideTheSource) {
  // 3228 -> 3227: trunc(float(3226 × sx)) = 3227, so the rectangle at column 3226 would read S[3228].
  const std::vector<uint8_t> heap(3228 * 2, 200);  // exactly the source, so a read past it is caught
  std::vector<uint8_t> out(1, 0);
  // Grey source of 3228×2 at stride 3228, target 3227×1, with only column 3226 requested. Every
  // source byte is 200, so the result is 199 or 200.
  resample(2, heap.data(), 3228, 3228, 2, out.data(), 1, 3227, 1, Rect{3226, 0, 1, 1});
  EXPECT_TRUE(out[0] == 199 || out[0] == 200) << int(out[0]);
}

TEST(Resample, RefusesBadArguments) {
  uint8_t src[64] = {}, dst[64] = {};
  struct Case {
    const char* what;
    int32_t code;
    const uint8_t* s;
    uint8_t* d;
    int32_t sw, sh, dw, dh;
    Rect r;
    const char* text;
  } cases[] = {
      {"null source", 2, nullptr, dst, 4, 4, 4, 4, {0, 0, 4, 4}, "errInvalidParam"},
      {"null target", 2, src, nullptr, 4, 4, 4, 4, {0, 0, 4, 4}, "errInvalidParam"},
      {"zero source width", 2, src, dst, 0, 4, 4, 4, {0, 0, 4, 4}, "errInvalidParam"},
      {"zero rect height", 2, src, dst, 4, 4, 4, 4, {0, 0, 4, 0}, "errInvalidParam"},
      {"rect one column too wide", 2, src, dst, 4, 4, 5, 4, {0, 0, 6, 4}, "errInvalidParam"},
      {"rect past the bottom", 2, src, dst, 4, 4, 5, 4, {0, 1, 5, 4}, "errInvalidParam"},
      {"negative x", 2, src, dst, 4, 4, 5, 4, {-1, 0, 2, 2}, "errInvalidParam"},
      {"x + width overflows 32 bits", 2, src, dst, 4, 4, 5, 4, {INT32_MAX, 0, 2, 2}, "errInvalidParam"},
      {"code 8", 8, src, dst, 4, 4, 5, 4, {0, 0, 2, 2}, "Unknown photometric!"},
      {"code -1", -1, src, dst, 4, 4, 5, 4, {0, 0, 2, 2}, "Unknown photometric!"},
  };
  // Every case expects errInvalidParam, including the two unknown codes; only the message text
  // differs. The rect at INT32_MAX with width 2 must be refused without wrapping.
  for (const Case& c : cases) {
    try {
      resample(c.code, c.s, 16, c.sw, c.sh, c.d, 16, c.dw, c.dh, c.r);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const Orvane::Exception& e) {
      EXPECT_EQ(e.getErrorCode(), Orvane::errInvalidParam) << c.what;
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(Resample, Sse2MatchesPlain) {
  // The skip covers builds without SSE2 forms. Having such a build on a processor that lacks SSE2
  // is treated as a failure.
  if (!internal::kHaveSSE2Build) GTEST_SKIP() << "SSE2 forms are not compiled for this processor";
  ASSERT_TRUE(Orvane_Win32::hasSSE2()) << "an SSE2 build runs on a processor without SSE2";
  // The row operations for n = 1..33, on rows that do not start on 16 bytes.
  std::mt19937 rng(9);
  std::vector<float> a(40), b(40);
  for (auto& v : a) v = float(rng() % 100000) / 97.0f - 50.0f;
  for (auto& v : b) v = float(rng() % 100000) / 13.0f;
  // Lengths 1..33 cover full vector widths and every tail length. Rows start 1 to 5 floats into
  // their arrays, so they are not 16-byte aligned. Results must match exactly, not within a
  // tolerance.
  for (int32_t n = 1; n <= 33; ++n) {
    std::vector<float> p(a.begin() + 1, a.begin() + 1 + n), q = p;
    internal::scaleRow(p.data(), b.data() + 3, n, 0.37f);
    internal::scaleRowSSE2(q.data(), b.data() + 3, n, 0.37f);
    EXPECT_EQ(p, q) << "scaleRow n " << n;
    internal::addRow(p.data(), a.data() + 2, n);
    internal::addRowSSE2(q.data(), a.data() + 2, n);
    EXPECT_EQ(p, q) << "addRow n " << n;
    internal::addScaledRow(p.data(), b.data() + 5, n, 1.0f / 3.0f);
    internal::addScaledRowSSE2(q.data(), b.data() + 5, n, 1.0f / 3.0f);
    EXPECT_EQ(p, q) << "addScaledRow n " << n;
    // The extra 0xEE byte catches a write past n.
    std::vector<uint8_t> cp(size_t(n) + 1, 0xEE), cq(size_t(n) + 1, 0xEE);
    internal::convertRow(cp.data(), p.data(), n, 7.3f);
    internal::convertRowSSE2(cq.data(), q.data(), n, 7.3f);
    EXPECT_EQ(cp, cq) << "convertRow n " << n;
    EXPECT_EQ(cq[size_t(n)], 0xEE) << "convertRow wrote past n " << n;
  }
  struct Case {
    const char* what;
    int32_t sw, sh, dw, dh, bpp;
  } cases[] = {
      {"RGB page 2550x3300 -> 850x1100", 2550, 3300, 850, 1100, 3},
      {"x2 grey rows", 2550, 24, 5100, 48, 1},
      {"x2 two-channel rows", 2550, 24, 5100, 48, 2},
      {"x2 RGB rows", 2550, 24, 5100, 48, 3},
      {"x2 four-channel rows", 2550, 24, 5100, 48, 4},
      {"7x5 -> 12x9", 7, 5, 12, 9, 1},
      {"9x7 -> 4x3", 9, 7, 4, 3, 1},
      {"uneven shrink", 97, 61, 30, 19, 4},
  };
  for (const Case& c : cases) {
    // Seeding with dw gives each case different pixels. Fast and plain outputs must be
    // byte-identical.
    const Image src = randomImage(c.sw, c.sh, c.bpp, uint32_t(c.dw));
    const Image fast = scaled(src, c.dw, c.dh);
    const Image plain = plainForm([&] { return scaled(src, c.dw, c.dh); });
    EXPECT_TRUE(fast.px == plain.px) << c.what;
  }
}

TEST(Resample, RefusesRowsPastTwoGigabytesBeforeReading) {
  uint8_t tiny[4] = {};
  try {
    // Code 7 at 4 bytes a pixel and 2^30 pixels makes a 2^32-byte target row. It must throw
    // errOperationFailed before the 4-byte buffers are read or written.
    resample(7, tiny, 4, 1, 1, tiny, 4, 1 << 30, 1, Rect{0, 0, 1 << 30, 1});
    ADD_FAILURE() << "no exception";
  } catch (const Orvane::Exception& e) {
    EXPECT_EQ(e.getErrorCode(), Orvane::errOperationFailed) << e.what();
  }
}
