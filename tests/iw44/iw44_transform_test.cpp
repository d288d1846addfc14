// The SSE2 build of the transform gives the same coefficients as the plain one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "iw44/iw44_transform.h"
#include "orv_win32util.h"

namespace {

using Orvane::DjVu::IW44::Plane;

struct ForcePlain {
  ForcePlain() { _Orv_Internal_NS_::setForceNoSSE2(true); }
  ~ForcePlain() { _Orv_Internal_NS_::setForceNoSSE2(false); }
};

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
  const Case cases[] = {{1, 1, false}, {7, 5, false}, {33, 70, false}, {100, 9, true}, {257, 131, false},
                        {64, 64, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.extreme ? " extreme" : ""));
    Plane fast, plain;
    fast.allocate(c.width, c.height);
    plain.allocate(c.width, c.height);
    fill(fast, uint32_t(c.width * 7 + c.height), c.extreme);
    fill(plain, uint32_t(c.width * 7 + c.height), c.extreme);
    Orvane::DjVu::IW44::forwardTransform(fast);
    {
      ForcePlain force;
      Orvane::DjVu::IW44::forwardTransform(plain);
    }
    const size_t n = plain.getStride() * size_t(plain.getPlaneHeight());
    EXPECT_EQ(std::memcmp(fast.getData(), plain.getData(), n * sizeof(int16_t)), 0);
  }
}

}  // namespace
