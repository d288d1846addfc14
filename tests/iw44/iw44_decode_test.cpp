// Every kind of layer, written into a single-page file, decodes with ddjvu and carries the
// planned chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "iw44_test_util.h"

namespace {

using namespace iw44test;
using Orvane::DjVu::IW44::IW44Encoder;
namespace IW44 = Orvane::DjVu::IW44;

struct Photometric {
  int code;
  const char* name;
};
constexpr Photometric kPhotometrics[] = {{0, "RGB"}, {1, "BGR"}, {2, "grey"}, {3, "YCbCr"}};

// The caller's pixels in the given photometric form.
Image inForm(const Image& rgb, int photometric) {
  if (photometric == 2) return toGrey(rgb);
  Image out = rgb;
  for (size_t i = 0; i < out.pixels.size(); i += 3) {
    const double r = rgb.pixels[i], g = rgb.pixels[i + 1], b = rgb.pixels[i + 2];
    uint8_t* p = &out.pixels[i];
    if (photometric == 1) {
      p[0] = uint8_t(b);
      p[2] = uint8_t(r);
    } else if (photometric == 3) {
      auto clip = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
      p[0] = clip(0.299 * r + 0.587 * g + 0.114 * b);
      p[1] = clip(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
      p[2] = clip(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
    }
  }
  return out;
}

// "IW4 data #n, k slices" of every IW44 chunk of the page, as djvudump prints them.
std::vector<std::string> dumpedSlices(const std::string& page) {
  std::vector<std::string> found = dumpedIw4Lines(page);
  for (std::string& line : found) line = line.substr(0, line.find(" slices") + 7);
  return found;
}

class Iw44Decode : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Iw44Decode, EveryFormIntentAndChromaModeDecodesWithTheDefaultPlan) {
  if (!requireTool("ddjvu") || !requireTool("djvudump")) return;
  const auto [width, height] = GetParam();
  TempDir dir;
  const Image rgb = photoLike(width, height, uint32_t(width + height));
  for (const Photometric& ph : kPhotometrics) {
    const Image in = inForm(rgb, ph.code);
    for (const int intent : {IW44::kIntentBG44, IW44::kIntentFG44}) {
      for (const int mode : {IW44::kCbCrNone, IW44::kCbCrHalf, IW44::kCbCrNormal}) {
        SCOPED_TRACE(testing::Message() << ph.name << " " << chunkId(intent) << " cbcrMode " << mode);
        IW44Encoder::Params params;
        params.intent = intent;
        params.cbcrMode = mode;
        const std::vector<Chunk> chunks = encodeImageChunks(in, ph.code, params);
        IW44Encoder::Params plan;
        plan.configureChunks(intent, params.quality);
        ASSERT_EQ(chunks.size(), plan.chunks.getSize());
        const std::string page = dir.file("page.djvu");
        writeSinglePage(page, width, height, chunks);

        std::vector<std::string> expected;
        for (uint32_t i = 0; i < plan.chunks.getSize(); ++i) {
          expected.push_back("IW4 data #" + std::to_string(i + 1) + ", " + std::to_string(plan.chunks[i].slices) +
                             " slices");
        }
        EXPECT_EQ(dumpedSlices(page), expected);

        Image out;
        std::string error;
        ASSERT_TRUE(decodeWithDdjvu(page, &out, "-format=ppm", &error)) << error;
        EXPECT_EQ(out.width, width);
        EXPECT_EQ(out.height, height);
        // A background shows without a mask; its luma must follow the input (a negative or a
        // level shift would not).
        if (intent == IW44::kIntentBG44) {
          EXPECT_GE(lumaPsnr(toGrey(rgb), lumaOf(out)), 20.0);
        }
      }
    }
  }
}

// The page-sized layer is too slow for the sanitizer tree; it runs in the large tests.
#ifdef IW44_LARGE_LAYERS
#define IW44_DECODE_SIZES testing::Values(std::pair{850, 1100})
#else
#define IW44_DECODE_SIZES testing::Values(std::pair{1, 1}, std::pair{7, 5}, std::pair{60, 40}, std::pair{213, 275})
#endif
INSTANTIATE_TEST_SUITE_P(Sizes, Iw44Decode, IW44_DECODE_SIZES,
                         [](const testing::TestParamInfo<std::pair<int, int>>& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

}  // namespace
