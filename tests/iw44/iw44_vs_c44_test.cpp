// Our layers against c44 coding the same image with the same cumulative slice plan, both rendered
// by ddjvu.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "iw44_test_util.h"

namespace {

using namespace iw44test;
using Orvane::DjVu::IW44::IW44Encoder;
namespace IW44 = Orvane::DjVu::IW44;

// What our layers may give away against c44's at the same slices. Both code the format's
// coefficients in the format's order from the same conversion weights, so this leaves room only for
// a conversion that lands a level apart from c44's on a few pixels: nothing for a shifted colour or
// a weaker coder.
constexpr double kSizeSlack = 0.005;  // a layer at most 0.5 % larger than c44's
constexpr double kPsnrSlack = 0.05;   // dB below c44's render, of the luma or of R, G and B
// Levels of mean shift in R, G or B beyond that of c44's render. A render is never free of shift
// (the decoder's inverse conversion itself moves green by about +0.7), so ours is judged against
// c44's; a conversion that floors where it should round moves red and blue by a level.
constexpr double kShiftSlack = 0.15;

struct Coded {
  std::vector<Chunk> chunks;
  size_t bytes = 0;
  Image decoded;
};

IW44Encoder::Params defaultPlan(int intent, uint32_t quality) {
  IW44Encoder::Params p;
  p.configureChunks(intent, quality);
  return p;
}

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

// A mask of one size that is black everywhere, as a Sjbz chunk made by cjb2: a foreground layer
// shows through it.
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

// A layer's chunks on a page of the picture's size, rendered by ddjvu: a background by itself, a
// foreground (given its mask) through the mask.
Image render(const TempDir& dir, const Image& in, const std::vector<Chunk>& layer, const Chunk* mask,
             const std::string& extra = "") {
  std::vector<Chunk> page;
  if (mask) page.push_back(*mask);
  page.insert(page.end(), layer.begin(), layer.end());
  Image out;
  std::string error;
  EXPECT_TRUE(decodePage(dir, in.width, in.height, page, &out, mask ? "-format=ppm -mode=foreground" : extra, &error))
      << error;
  return out;
}

Coded codeOurs(const TempDir& dir, const Image& in, int intent, uint32_t quality, const Chunk* mask = nullptr) {
  Coded r;
  IW44Encoder::Params params;
  params.intent = intent;
  params.quality = quality;
  r.chunks = encodeImage(in, in.channels == 1 ? 2 : 0, params);
  r.bytes = payloadBytes(r.chunks);
  r.decoded = render(dir, in, r.chunks, mask);
  return r;
}

// c44's chunks for the picture, coded with the default plan of the intent at that quality and
// renamed to the intent's id. Our foreground starts its chroma with the first slice, as c44's
// -crcbfull does; a background waits 10 slices, as c44 does by default.
Coded codeC44(const TempDir& dir, const Image& in, int intent, uint32_t quality, const std::string& options = "",
              const Chunk* mask = nullptr) {
  Coded r;
  const std::string src = dir.file(in.channels == 1 ? "in.pgm" : "in.ppm");
  const std::string page = dir.file("c44.djvu");
  writePnm(src, in);
  const std::string chroma = intent == IW44::kIntentFG44 ? "-crcbfull " : "";
  std::string text;
  EXPECT_EQ(run("c44 -slice " + cumulativePlan(defaultPlan(intent, quality)) + " " + chroma + options + " " +
                    quote(src) + " " + quote(page),
                &text),
            0)
      << text;
  for (const Chunk& c : readChunks(readFile(page))) {
    if (c.id == "BG44") r.chunks.push_back({chunkId(intent), c.data});
  }
  r.bytes = payloadBytes(r.chunks);
  r.decoded = render(dir, in, r.chunks, mask);
  return r;
}

TEST(Iw44VsC44, ColourLayersMatchC44InSizeAndQuality) {
  if (!requireTool("ddjvu") || !requireTool("c44")) return;
  TempDir dir;
  const Image in = photoLike(640, 480, 7);
  for (const uint32_t q : {25u, 50u, 75u, 100u}) {
    SCOPED_TRACE(testing::Message() << "quality " << q);
    const Coded ours = codeOurs(dir, in, IW44::kIntentBG44, q);
    const Coded ref = codeC44(dir, in, IW44::kIntentBG44, q);
    ASSERT_EQ(ours.chunks.size(), ref.chunks.size());
    EXPECT_LE(double(ours.bytes), (1 + kSizeSlack) * double(ref.bytes))
        << "ours " << ours.bytes << " bytes, c44 " << ref.bytes;
    const double oursY = lumaPsnr(in, ours.decoded), refY = lumaPsnr(in, ref.decoded);
    const double oursRgb = psnr(in, ours.decoded), refRgb = psnr(in, ref.decoded);
    EXPECT_GE(oursY, refY - kPsnrSlack) << "luma PSNR";
    EXPECT_GE(oursRgb, refRgb - kPsnrSlack) << "RGB PSNR";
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
    const Coded ours = codeOurs(dir, in, IW44::kIntentBG44, q);
    const Coded ref = codeC44(dir, in, IW44::kIntentBG44, q);
    ASSERT_EQ(ours.chunks.size(), ref.chunks.size());
    for (size_t i = 0; i < ours.chunks.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "chunk " << i);
      Bytes a = ours.chunks[i].data, b = ref.chunks[i].data;
      ASSERT_EQ(a.size(), b.size());
      // Decoders ignore the chroma byte of a grey layer; c44 leaves it 0.
      if (i == 0) a[8] = b[8] = 0;
      EXPECT_TRUE(a == b);
    }
    EXPECT_GE(lumaPsnr(in, ours.decoded), lumaPsnr(in, ref.decoded) - kPsnrSlack);
  }
}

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
    params.intent = IW44::kIntentBG44;
    params.cbcrMode = IW44::kCbCrNone;
    std::vector<Chunk> ours = encodeImage(src, photometric, params);
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours[0].data[2], 0x81) << "grey major version";
    const Image decoded = render(dir, in, ours, nullptr, "-format=pgm");
    const Coded ref = codeC44(dir, in, IW44::kIntentBG44, 75, "-crcbnone");
    const double oursY = psnr(luma, decoded), refY = psnr(luma, lumaOf(ref.decoded));
    EXPECT_GE(oursY, refY - kPsnrSlack) << "ours " << oursY << " dB, c44 " << refY << " dB";
  }
}

TEST(Iw44VsC44, ForegroundUnderABlackMaskMatchesC44) {
  if (!requireTool("ddjvu") || !requireTool("c44") || !requireTool("cjb2") || !requireTool("djvuextract")) return;
  TempDir dir;
  const Image in = photoLike(300, 200, 5);
  const Chunk mask = blackMask(dir, in.width, in.height);
  ASSERT_FALSE(mask.data.empty());

  const Coded ours = codeOurs(dir, in, IW44::kIntentFG44, 75, &mask);
  ASSERT_EQ(ours.chunks.size(), 1u);
  ASSERT_EQ(ours.chunks[0].data[1], 93);
  const Coded ref = codeC44(dir, in, IW44::kIntentFG44, 75, "", &mask);
  ASSERT_EQ(ref.chunks.size(), 1u);

  const double oursY = lumaPsnr(in, ours.decoded), refY = lumaPsnr(in, ref.decoded);
  std::printf("foreground luma %.2f dB, c44 %.2f dB\n", oursY, refY);
  EXPECT_GE(oursY, refY - kPsnrSlack) << "ours " << oursY << " dB, c44 " << refY << " dB";
  // The foreground really shows: far better than a white page.
  EXPECT_GT(oursY, 25.0);
}

// The mean of render minus picture in each of R, G and B.
std::array<double, 3> meanShift(const Image& in, const Image& out) {
  std::array<double, 3> sum{};
  EXPECT_EQ(in.pixels.size(), out.pixels.size());
  if (in.pixels.size() != out.pixels.size() || in.pixels.empty()) return sum;
  for (size_t i = 0; i < in.pixels.size(); ++i) sum[i % 3] += double(out.pixels[i]) - double(in.pixels[i]);
  for (double& s : sum) s /= double(in.pixels.size() / 3);
  return sum;
}

// A 144 x 48 crop of a photo-like picture: smooth fields, discs and grain.
Image photoCrop() {
  const Image photo = photoLike(640, 480, 17);
  Image crop = Image::blank(144, 48, 3);
  for (int y = 0; y < crop.height; ++y) {
    const uint8_t* src = &photo.pixels[(size_t(y + 200) * photo.width + 250) * 3];
    std::copy(src, src + crop.stride(), &crop.pixels[size_t(y) * crop.stride()]);
  }
  return crop;
}

// Red rising to the right, green to the bottom, blue along the diagonal.
Image gradient() {
  Image img = Image::blank(144, 48, 3);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 3];
      p[0] = uint8_t(x * 255 / (img.width - 1));
      p[1] = uint8_t(y * 255 / (img.height - 1));
      p[2] = uint8_t((x + 3 * y) * 255 / (img.width - 1 + 3 * (img.height - 1)));
    }
  }
  return img;
}

// 16 x 16 patches of every colour whose R, G and B are each 0, 128 or 255: the primaries, their
// mixes, black, grey and white.
Image primaries() {
  Image img = Image::blank(9 * 16, 3 * 16, 3);
  const uint8_t levels[] = {0, 128, 255};
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const int patch = (y / 16) * 9 + x / 16;
      uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 3];
      p[0] = levels[patch % 3];
      p[1] = levels[patch / 3 % 3];
      p[2] = levels[patch / 9];
    }
  }
  return img;
}

TEST(Iw44VsC44, RenderedColoursShiftNoMoreThanC44s) {
  if (!requireTool("ddjvu") || !requireTool("c44") || !requireTool("cjb2") || !requireTool("djvuextract")) return;
  struct Picture {
    const char* name;
    Image image;
  };
  const Picture pictures[] = {{"photo crop", photoCrop()}, {"gradient", gradient()}, {"primaries", primaries()}};
  TempDir dir;
  for (const Picture& pic : pictures) {
    const Chunk mask = blackMask(dir, pic.image.width, pic.image.height);
    for (const int intent : {IW44::kIntentBG44, IW44::kIntentFG44}) {
      for (const uint32_t q : {50u, 75u, 100u}) {
        SCOPED_TRACE(testing::Message() << pic.name << " " << chunkId(intent) << " quality " << q);
        const Chunk* through = intent == IW44::kIntentFG44 ? &mask : nullptr;
        const std::array<double, 3> ours = meanShift(pic.image, codeOurs(dir, pic.image, intent, q, through).decoded);
        const std::array<double, 3> ref =
            meanShift(pic.image, codeC44(dir, pic.image, intent, q, "", through).decoded);
        for (int c = 0; c < 3; ++c) {
          EXPECT_LE(std::abs(ours[c]), std::abs(ref[c]) + kShiftSlack)
              << "RGB"[c] << " shifted " << ours[c] << " levels, c44's " << ref[c];
        }
        std::printf("%s %s q%u: shift R %+.2f G %+.2f B %+.2f, c44 %+.2f %+.2f %+.2f\n", pic.name, chunkId(intent), q,
                    ours[0], ours[1], ours[2], ref[0], ref[1], ref[2]);
      }
    }
  }
}

}  // namespace
