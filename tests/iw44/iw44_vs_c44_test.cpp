// Our layers against c44 coding the same image with the same cumulative slice plan.
#include <gtest/gtest.h>

#include <cstdlib>

#include "iw44_test_util.h"

namespace {

using namespace iw44test;
using Orvane::DjVu::IW44::IW44Encoder;

struct Coded {
  std::vector<Chunk> chunks;
  size_t bytes = 0;
  Image decoded;
};

std::string cumulativePlan(const IW44Encoder::Params& params) {
  std::string plan;
  uint32_t total = 0;
  for (const IW44Encoder::ChunkConfig& c : params.chunks) {
    total += c.slices;
    plan += (plan.empty() ? "" : ",") + std::to_string(total);
  }
  return plan;
}

size_t payloadBytes(const std::vector<Chunk>& chunks) {
  size_t n = 0;
  for (const Chunk& c : chunks) n += c.data.size();
  return n;
}

Coded codeOurs(const TempDir& dir, const Image& in, uint32_t quality) {
  Coded r;
  IW44Encoder::Params params;
  params.intent = Orvane::DjVu::IW44::kIntentBG44;
  params.quality = quality;
  r.chunks = encodeImage(in, in.channels == 1 ? 2 : 0, params);
  r.bytes = payloadBytes(r.chunks);
  std::string error;
  EXPECT_TRUE(decodePage(dir, in.width, in.height, r.chunks, &r.decoded, "", &error)) << error;
  return r;
}

Coded codeC44(const TempDir& dir, const Image& in, const std::string& plan, const std::string& options = "") {
  Coded r;
  const std::string src = dir.file(in.channels == 1 ? "in.pgm" : "in.ppm");
  const std::string page = dir.file("c44.djvu");
  writePnm(src, in);
  std::string text;
  EXPECT_EQ(run("c44 -slice " + plan + " " + options + " " + quote(src) + " " + quote(page), &text), 0) << text;
  for (const Chunk& c : readChunks(readFile(page))) {
    if (c.id == "BG44") r.chunks.push_back(c);
  }
  r.bytes = payloadBytes(r.chunks);
  std::string error;
  EXPECT_TRUE(decodeWithDdjvu(page, &r.decoded, "", &error)) << error;
  return r;
}

IW44Encoder::Params backgroundPlan(uint32_t quality) {
  IW44Encoder::Params p;
  p.configureChunks(Orvane::DjVu::IW44::kIntentBG44, quality);
  return p;
}

TEST(Iw44VsC44, ColourLayersMatchC44InSizeAndQuality) {
  if (!requireTool("ddjvu") || !requireTool("c44")) return;
  TempDir dir;
  const Image in = photoLike(640, 480, 7);
  for (const uint32_t q : {25u, 50u, 75u, 100u}) {
    SCOPED_TRACE(testing::Message() << "quality " << q);
    const std::string plan = cumulativePlan(backgroundPlan(q));
    const Coded ours = codeOurs(dir, in, q);
    const Coded ref = codeC44(dir, in, plan);
    ASSERT_EQ(ours.chunks.size(), ref.chunks.size());
    EXPECT_LE(std::abs(double(ours.bytes) - double(ref.bytes)), 0.01 * double(ref.bytes) + 16)
        << "ours " << ours.bytes << " bytes, c44 " << ref.bytes;
    const double oursY = lumaPsnr(in, ours.decoded), refY = lumaPsnr(in, ref.decoded);
    const double oursRgb = psnr(in, ours.decoded), refRgb = psnr(in, ref.decoded);
    EXPECT_GE(oursY, refY - 0.3) << "luma PSNR";
    EXPECT_GE(oursRgb, refRgb - (q <= 75 ? 0.6 : 2.5)) << "RGB PSNR";
    std::printf("q%u: bytes %zu vs %zu, luma %.2f vs %.2f dB, rgb %.2f vs %.2f dB\n", q, ours.bytes, ref.bytes, oursY,
                refY, oursRgb, refRgb);
  }
}

TEST(Iw44VsC44, GreyLayersEqualC44ButForTheChromaByte) {
  if (!requireTool("ddjvu") || !requireTool("c44")) return;
  TempDir dir;
  const Image in = toGrey(photoLike(640, 480, 11));
  for (const uint32_t q : {25u, 50u, 75u, 100u}) {
    SCOPED_TRACE(testing::Message() << "quality " << q);
    const Coded ours = codeOurs(dir, in, q);
    const Coded ref = codeC44(dir, in, cumulativePlan(backgroundPlan(q)));
    ASSERT_EQ(ours.chunks.size(), ref.chunks.size());
    for (size_t i = 0; i < ours.chunks.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "chunk " << i);
      Bytes a = ours.chunks[i].data, b = ref.chunks[i].data;
      ASSERT_EQ(a.size(), b.size());
      // Decoders ignore the chroma byte of a grey layer; c44 leaves it 0.
      if (i == 0) a[8] = b[8] = 0;
      EXPECT_TRUE(a == b);
    }
    EXPECT_GE(lumaPsnr(in, ours.decoded), lumaPsnr(in, ref.decoded) - 0.3);
  }
}

}  // namespace

namespace {

// A colour layer coded without chroma is a grey layer of its luma, not a negative of it.
TEST(Iw44VsC44, ColourLayerWithoutChromaDecodesToItsLumaAsC44Does) {
  if (!requireTool("ddjvu") || !requireTool("c44")) return;
  TempDir dir;
  const Image in = photoLike(640, 480, 13);
  const Image luma = lumaOf(in);
  for (const int photometric : {0, 3}) {
    SCOPED_TRACE(photometric == 0 ? "RGB" : "YCbCr");
    Image src = in;
    if (photometric == 3) {
      // Only the Y byte counts without chroma; the others carry noise that must not show.
      for (size_t i = 0; i < src.pixels.size(); i += 3) {
        src.pixels[i] = luma.pixels[i / 3];
        src.pixels[i + 1] = uint8_t(i * 7);
        src.pixels[i + 2] = uint8_t(i * 13);
      }
    }
    IW44Encoder::Params params;
    params.intent = Orvane::DjVu::IW44::kIntentBG44;
    params.cbcrMode = Orvane::DjVu::IW44::kCbCrNone;
    std::vector<Chunk> ours = encodeImage(src, photometric, params);
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours[0].data[2], 0x81) << "grey major version";
    Image decoded;
    std::string error;
    ASSERT_TRUE(decodePage(dir, in.width, in.height, ours, &decoded, "-format=pgm", &error)) << error;
    const Coded ref = codeC44(dir, in, cumulativePlan(backgroundPlan(75)), "-crcbnone");
    const double oursY = psnr(luma, decoded), refY = psnr(luma, lumaOf(ref.decoded));
    EXPECT_GE(oursY, refY - 0.3) << "ours " << oursY << " dB, c44 " << refY << " dB";
  }
}

}  // namespace
