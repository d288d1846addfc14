// The colour conversion into planes, and the SSE2 build of the transform against the plain one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "iw44/iw44_transform.h"
#include "iw44_test_util.h"
#include "orv_win32util.h"

namespace {

using Orvane::DjVu::IW44::Plane;
using namespace iw44test;

// Sets the processor flag that forces the plain, non-SSE2 code for as long as the object lives, so
// every call in its scope takes the plain path; the destructor sets the flag back to false, not to
// any earlier value.
struct ForcePlain {
  ForcePlain() { _Orv_Internal_NS_::setForceNoSSE2(true); }
  ~ForcePlain() { _Orv_Internal_NS_::setForceNoSSE2(false); }
};

// Fills each pixel from a 32-bit xorshift generator seeded with `seed`, row by row, so two planes
// of one shape filled with one seed hold the same values. A seed of 0 stays 0 and gives -8192
// everywhere, or -32768 when extreme.
void fill(Plane& plane, uint32_t seed, bool extreme) {
  uint32_t s = seed;
  for (int y = 0; y < plane.getHeight(); ++y) {
    int16_t* row = plane.row(y);
    for (int x = 0; x < plane.getWidth(); ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      // Extreme planes alternate the ends of the 16-bit range, so sums wrap as the format's do.
      row[x] = extreme ? int16_t((s & 1) ? 32767 : -32768) : int16_t(int(s % 16384) - 8192);
    }
  }
}

TEST(Iw44Transform, Sse2AndPlainBuildsGiveTheSameCoefficients) {
  if (!Orvane_Win32::hasSSE2()) GTEST_SKIP() << "no SSE2 build on this processor";
  struct Case {
    int width, height;
    bool extreme;
  };
  // Sizes of 1 x 1, odd widths and heights and non-square shapes exercise both builds on rows and
  // columns of many lengths.
  const Case cases[] = {{1, 1, false}, {7, 5, false}, {33, 70, false}, {100, 9, true}, {257, 131, false},
                        {64, 64, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.extreme ? " extreme" : ""));
    Plane fast, plain;
    fast.allocate(c.width, c.height);
    plain.allocate(c.width, c.height);
    // Both planes get the same seed, so they start equal and any difference comes from the
    // transform.
    fill(fast, uint32_t(c.width * 7 + c.height), c.extreme);
    fill(plain, uint32_t(c.width * 7 + c.height), c.extreme);
    Orvane::DjVu::IW44::forwardTransform(fast);
    {
      ForcePlain force;
      Orvane::DjVu::IW44::forwardTransform(plain);
    }
    // Compares the whole storage, stride times plane height, so the padding outside width x height
    // must match as well.
    const size_t n = plain.getStride() * size_t(plain.getPlaneHeight());
    EXPECT_EQ(std::memcmp(fast.getData(), plain.getData(), n * sizeof(int16_t)), 0);
  }
}

// Y, Cb and Cr are the weighted sums rounded to the nearest level, Cb limited to -128 ... 127.
TEST(Iw44Transform, ColourConversionRoundsEachComponentToTheNearestLevel) {
  struct Case {
    const char* name;
    uint8_t r, g, b;
    int y, cb, cr;
  };
  const Case cases[] = {
      {"white", 255, 255, 255, 127, 0, 0},     {"black", 0, 0, 0, -128, 0, 0},
      {"red", 255, 0, 0, -50, -44, 118},       {"green", 0, 255, 0, 27, -89, -103},
      {"blue: Cb 133 limited", 0, 0, 255, -106, 127, -15},
      {"yellow: Cb -133 limited", 255, 255, 0, 105, -128, 15},
      {"a dark green", 10, 200, 30, -1, -56, -78},
  };
  // Each case is one pixel of a single row n pixels wide.
  const int n = int(std::size(cases));
  for (const int photometric : {0, 1}) {
    SCOPED_TRACE(photometric == 0 ? "RGB" : "BGR");
    std::vector<uint8_t> row;
    for (const Case& c : cases) {
      const uint8_t rgb[3] = {c.r, c.g, c.b};
      // For BGR each pixel's bytes are stored in reverse order, so the same expected values hold
      // for both orders.
      for (int i = 0; i < 3; ++i) row.push_back(rgb[photometric == 0 ? i : 2 - i]);
    }
    for (int component = 0; component < 3; ++component) {
      Plane plane;
      plane.allocate(n, 1);
      // The stride is the whole row, since the image is only one line.
      Orvane::DjVu::IW44::convertToPlane(row.data(), ptrdiff_t(row.size()), photometric, false, component, plane);
      for (int x = 0; x < n; ++x) {
        const Case& c = cases[x];
        const int expected = component == 0 ? c.y : component == 1 ? c.cb : c.cr;
        // Planes hold levels scaled by 64: white's Y of 127 is stored as 8128.
        EXPECT_EQ(plane.row(0)[x], expected * 64) << c.name << ", component " << component;
      }
    }
  }
  // YCbCr bytes are taken as they are, centred on 128.
  const uint8_t ycc[3] = {200, 30, 250};
  for (int component = 0; component < 3; ++component) {
    Plane plane;
    plane.allocate(1, 1);
    Orvane::DjVu::IW44::convertToPlane(ycc, 3, 3, false, component, plane);
    // With Y = 200 the plane holds (200 - 128) * 64 = 4608; with Cb = 30 it holds -98 * 64 =
    // -6272.
    EXPECT_EQ(plane.row(0)[0], (ycc[component] - 128) * 64) << "YCbCr component " << component;
  }
}

// Whole colour layers, conversion and transform together, code to the same chunks on both builds.
TEST(Iw44Transform, ColourLayersCodeToTheSameBytesOnBothBuilds) {
  if (!Orvane_Win32::hasSSE2()) GTEST_SKIP() << "no SSE2 build on this processor";
  struct Case {
    int width, height, photometric;
  };
  // The cases cover photometric 0 (RGB), 1 (BGR) and 3 (YCbCr), and odd as well as even sizes.
  const Case cases[] = {{7, 5, 0}, {100, 37, 1}, {213, 150, 0}, {64, 64, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " photometric " << c.photometric);
    const Image in = photoLike(c.width, c.height, uint32_t(c.width + c.height));
    Orvane::DjVu::IW44::IW44Encoder::Params params;
    params.intent = Orvane::DjVu::IW44::kIntentBG44;
    params.quality = 100;
    const std::vector<Chunk> fast = encodeImage(in, c.photometric, params);
    std::vector<Chunk> plain;
    {
      ForcePlain force;
      plain = encodeImage(in, c.photometric, params);
    }
    // The chunk counts must match before the chunks can be compared byte for byte.
    ASSERT_EQ(fast.size(), plain.size());
    for (size_t i = 0; i < fast.size(); ++i) EXPECT_TRUE(fast[i].data == plain[i].data) << "chunk " << i;
  }
}

}  // namespace
