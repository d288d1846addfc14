// Grey layers coded to the last slice decode through ddjvu to their input exactly.
#include <gtest/gtest.h>

#include "iw44_test_util.h"

namespace {

using namespace iw44test;
using Orvane::DjVu::IW44::IW44Encoder;

constexpr uint32_t kAllSlices = 200;  // every threshold of a component halves down to 0

struct Size {
  int width, height;
};

TEST(Iw44Exact, GreyLayersOfOneFullChunkDecodeToTheirInput) {
  if (!requireTool("ddjvu")) return;
  TempDir dir;
  // Tiny layers, single rows, sides below and across the 32-sample blocks, odd and square sizes.
  const Size sizes[] = {{1, 1}, {7, 1}, {4, 4}, {13, 17}, {25, 60}, {60, 40}, {49, 49}, {100, 56}, {190, 190},
                        {1, 9}, {5, 3}, {8, 2}, {113, 7}, {257, 33}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    const Image in = greyPattern(s.width, s.height, uint32_t(s.width * 131 + s.height));
    IW44Encoder::Params params;
    params.intent = Orvane::DjVu::IW44::kIntentBG44;
    params.chunks.add(IW44Encoder::ChunkConfig{kAllSlices, 0});
    const std::vector<Chunk> chunks = encodeImage(in, 2, params);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].data[1], kAllSlices);
    Image out;
    std::string error;
    ASSERT_TRUE(decodePage(dir, s.width, s.height, chunks, &out, "-format=pgm", &error)) << error;
    ASSERT_EQ(out.width, s.width);
    ASSERT_EQ(out.height, s.height);
    ASSERT_EQ(out.channels, 1);
    int worst = 0;
    size_t differing = 0;
    for (size_t i = 0; i < in.pixels.size(); ++i) {
      const int d = std::abs(int(in.pixels[i]) - int(out.pixels[i]));
      worst = std::max(worst, d);
      differing += d != 0;
    }
    EXPECT_EQ(differing, 0u) << "largest error " << worst;
  }
}

}  // namespace
