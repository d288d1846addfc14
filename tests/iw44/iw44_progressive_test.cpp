// Chunk-by-chunk refinement of a background.
#include <gtest/gtest.h>

#include "iw44_test_util.h"

namespace {

using namespace iw44test;
using Orvane::DjVu::IW44::IW44Encoder;
namespace IW44 = Orvane::DjVu::IW44;

TEST(Iw44Progressive, EveryPrefixOfABackgroundDecodesAndEachChunkRefinesIt) {
  if (!requireTool("ddjvu")) return;
  TempDir dir;
  const Image in = photoLike(400, 300, 3);
  IW44Encoder::Params params;
  params.intent = IW44::kIntentBG44;
  params.quality = 75;
  // Quality 75 gives a background the default plan that encodeChunk follows, which the assertion
  // below fixes at four chunks.
  const std::vector<Chunk> chunks = encodeImageChunks(in, 0, params);
  ASSERT_EQ(chunks.size(), 4u);
  double previous = 0;
  for (size_t k = 1; k <= chunks.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "first " << k << " chunks");
    Image out;
    std::string error;
    ASSERT_TRUE(decodePage(dir, in.width, in.height, std::vector<Chunk>(chunks.begin(), chunks.begin() + ptrdiff_t(k)),
                           &out, "-format=ppm", &error))
        << error;
    const double p = psnr(in, out);
    // Strictly greater: each added chunk must raise the PSNR, and the first must beat 0.
    EXPECT_GT(p, previous);
    previous = p;
  }
}

}  // namespace
