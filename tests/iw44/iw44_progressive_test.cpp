// Chunk-by-chunk refinement of a background, and a foreground shown through a mask.
#include <gtest/gtest.h>

#include <cstdio>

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
    EXPECT_GT(p, previous);
    previous = p;
  }
}

// A mask of one size that is black everywhere, as a Sjbz chunk made by cjb2.
Chunk blackMask(const TempDir& dir, int width, int height) {
  const std::string pbm = dir.file("black.pbm"), djvu = dir.file("mask.djvu"), sjbz = dir.file("mask.sjbz");
  {
    Bytes file;
    const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    file.assign(header.begin(), header.end());
    file.resize(file.size() + size_t((width + 7) / 8) * height, 0xFF);
    FILE* f = std::fopen(pbm.c_str(), "wb");
    EXPECT_TRUE(f);
    if (f) {
      std::fwrite(file.data(), 1, file.size(), f);
      std::fclose(f);
    }
  }
  std::string text;
  EXPECT_EQ(run("cjb2 " + quote(pbm) + " " + quote(djvu), &text), 0) << text;
  EXPECT_EQ(run("djvuextract " + quote(djvu) + " Sjbz=" + quote(sjbz), &text), 0) << text;
  return Chunk{"Sjbz", readFile(sjbz)};
}

TEST(Iw44Progressive, ForegroundUnderABlackMaskMatchesC44) {
  if (!requireTool("ddjvu") || !requireTool("c44") || !requireTool("cjb2") || !requireTool("djvuextract")) return;
  TempDir dir;
  const Image in = photoLike(300, 200, 5);
  const Chunk mask = blackMask(dir, in.width, in.height);
  ASSERT_FALSE(mask.data.empty());

  IW44Encoder::Params params;
  params.intent = IW44::kIntentFG44;
  std::vector<Chunk> ours = encodeImageChunks(in, 0, params);
  ASSERT_EQ(ours.size(), 1u);
  ASSERT_EQ(ours[0].data[1], 93);

  const std::string ppm = dir.file("in.ppm"), c44page = dir.file("c44.djvu");
  writePnm(ppm, in);
  std::string text;
  ASSERT_EQ(run("c44 -slice 93 -crcbfull " + quote(ppm) + " " + quote(c44page), &text), 0) << text;
  std::vector<Chunk> ref;
  for (Chunk c : readChunks(readFile(c44page))) {
    if (c.id == "BG44") ref.push_back({"FG44", c.data});
  }
  ASSERT_EQ(ref.size(), 1u);

  double result[2];
  const std::vector<Chunk>* layers[2] = {&ours, &ref};
  for (int i = 0; i < 2; ++i) {
    std::vector<Chunk> page = {mask};
    page.insert(page.end(), layers[i]->begin(), layers[i]->end());
    Image out;
    std::string error;
    ASSERT_TRUE(decodePage(dir, in.width, in.height, page, &out, "-format=ppm -mode=foreground", &error)) << error;
    result[i] = lumaPsnr(in, out);
  }
  std::printf("foreground luma %.2f dB, c44 %.2f dB\n", result[0], result[1]);
  EXPECT_GE(result[0], result[1] - 0.3) << "ours " << result[0] << " dB, c44 " << result[1] << " dB";
  // The foreground really shows: far better than a white page.
  EXPECT_GT(result[0], 25.0);
}

}  // namespace
