// The default chunk plans and chunk headers as readers see them: djvudump's slice counts against the
// plan table written out as numbers, the colour byte and the luminance-only form, and thumbnail,
// photo and grey photo layers decoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iw44_test_util.h"

namespace {

using namespace iw44test;
using Orvane::DjVu::IW44::IW44Encoder;
namespace IW44 = Orvane::DjVu::IW44;

constexpr int kWidth = 60, kHeight = 40;

// Where a reader shows a layer of each intent. ddjvu and djvudump read BG44 and FG44 chunks in a
// page, and PM44 and BM44 chunks in FORM:PM44 and FORM:BM44 photo files. Neither reads a chunk
// called IW44, nor shows a thumbnail (TH44) as an image: those payloads, which have the same form,
// are read as the PM44 chunks of a photo file.
struct Carrier {
  const char* form;  // "DJVU" for a page with INFO
  const char* id;
};
Carrier carrierOf(int intent) {
  switch (intent) {
    case IW44::kIntentBG44: return {"DJVU", "BG44"};
    case IW44::kIntentFG44: return {"DJVU", "FG44"};
    case IW44::kIntentBM44: return {"BM44", "BM44"};
    default: return {"PM44", "PM44"};
  }
}

// Writes the layer's chunks where a reader shows them.
std::string writeCarried(const TempDir& dir, int intent, std::vector<Chunk> chunks) {
  const Carrier carrier = carrierOf(intent);
  for (Chunk& c : chunks) c.id = carrier.id;
  const std::string path = dir.file(std::string("layer.") + carrier.id + ".djvu");
  if (std::string(carrier.form) == "DJVU") {
    writeSinglePage(path, kWidth, kHeight, chunks);
  } else {
    writeForm(path, carrier.form, chunks);
  }
  return path;
}

// The chunk plans, slices per chunk, at quality 0, 50, 75 and 100. BG44: a = q * 96 / 75 + 1 cut at
// a * 74 / 97, a * 84 / 97 and a * 88 / 97 (a plan whose first chunk has no slice is one chunk of one
// slice); FG44 q * 92 / 75 + 1; TH44 q * 74 / 75 + 1; IW44, PM44 and BM44 q * 99 / 75 + 1. A plan ends
// before its first chunk without slices: BG44 at quality 5 (a = 7) cuts 5, 1, 0, 1 to 5, 1.
struct PlanCase {
  int intent;
  uint32_t quality;
  std::vector<int> slices;
};
const PlanCase kPlans[] = {
    {IW44::kIntentBG44, 0, {1}},    {IW44::kIntentBG44, 5, {5, 1}},
    {IW44::kIntentBG44, 50, {49, 7, 2, 7}}, {IW44::kIntentBG44, 75, {74, 10, 4, 9}},
    {IW44::kIntentBG44, 100, {98, 13, 6, 12}},
    {IW44::kIntentFG44, 0, {1}},    {IW44::kIntentFG44, 50, {62}},
    {IW44::kIntentFG44, 75, {93}},  {IW44::kIntentFG44, 100, {123}},
    {IW44::kIntentTH44, 0, {1}},    {IW44::kIntentTH44, 50, {50}},
    {IW44::kIntentTH44, 75, {75}},  {IW44::kIntentTH44, 100, {99}},
    {IW44::kIntentIW44, 0, {1}},    {IW44::kIntentIW44, 50, {67}},
    {IW44::kIntentIW44, 75, {100}}, {IW44::kIntentIW44, 100, {133}},
    {IW44::kIntentPM44, 0, {1}},    {IW44::kIntentPM44, 50, {67}},
    {IW44::kIntentPM44, 75, {100}}, {IW44::kIntentPM44, 100, {133}},
    {IW44::kIntentBM44, 0, {1}},    {IW44::kIntentBM44, 50, {67}},
    {IW44::kIntentBM44, 75, {100}}, {IW44::kIntentBM44, 100, {133}},
};

TEST(Iw44ChunkPlan, DjvudumpShowsThePlannedSlicesOfEveryIntentAndQuality) {
  if (!requireTool("djvudump")) return;
  TempDir dir;
  const Image rgb = photoLike(kWidth, kHeight, 17);
  for (const PlanCase& c : kPlans) {
    SCOPED_TRACE(testing::Message() << chunkId(c.intent) << " at quality " << c.quality);
    IW44Encoder::Params params;
    params.intent = c.intent;
    params.quality = c.quality;
    const std::vector<Chunk> chunks = encodeImageChunks(rgb, 0, params);
    std::vector<std::string> expected;
    for (size_t k = 0; k < c.slices.size(); ++k) {
      std::string line = "IW4 data #" + std::to_string(k + 1) + ", " + std::to_string(c.slices[k]) + " slices";
      // Only BM44 is coded without chroma.
      if (k == 0) line += std::string(", v1.2 ") + (c.intent == IW44::kIntentBM44 ? "(b&w)" : "(color)") + ", 60x40";
      expected.push_back(line);
    }
    EXPECT_EQ(dumpedIw4Lines(writeCarried(dir, c.intent, chunks)), expected);
  }
}

// The first chunk's header as written (serial, slices, major and minor version, size, colour byte),
// what djvudump makes of it, and the layer as ddjvu renders it from its carrier: a thumbnail, a photo
// and a grey photo among them. ddjvu's render shows a wrong chroma delay (the slices no longer decode)
// but hardly the half-chroma bit, which only the header bytes pin.
TEST(Iw44ChunkPlan, HeadersFollowTheChromaSettingsAndEachLayerDecodes) {
  if (!requireTool("djvudump") || !requireTool("ddjvu")) return;
  struct Case {
    const char* what;
    int intent;
    int photometric;
    int32_t cbcrMode;
    uint32_t cbcrDelay;
    int slices;        // in the first chunk, from the plan at quality 75
    uint8_t major;     // 1, or 0x81 when only the luminance is coded
    uint8_t colour;    // bit 7 unless the chroma is at half resolution, bits 0-6 the chroma delay
  };
  const Case cases[] = {
      {"a background starts its chroma at slice 10", IW44::kIntentBG44, 0, IW44::kCbCrNormal, 255, 74, 1, 0x8A},
      {"a background keeps 10 whatever delay was asked", IW44::kIntentBG44, 0, IW44::kCbCrNormal, 3, 74, 1, 0x8A},
      {"a background at half chroma", IW44::kIntentBG44, 0, IW44::kCbCrHalf, 255, 74, 1, 0x0A},
      {"a grey background", IW44::kIntentBG44, 2, IW44::kCbCrNormal, 255, 74, 0x81, 0x8A},
      {"a foreground's automatic delay is 0", IW44::kIntentFG44, 0, IW44::kCbCrNormal, 255, 93, 1, 0x80},
      {"a foreground at half chroma after 5 slices", IW44::kIntentFG44, 0, IW44::kCbCrHalf, 5, 93, 1, 0x05},
      {"a foreground's chroma after 127 slices", IW44::kIntentFG44, 0, IW44::kCbCrNormal, 127, 93, 1, 0xFF},
      {"a thumbnail", IW44::kIntentTH44, 0, IW44::kCbCrNormal, 255, 75, 1, 0x80},
      {"a photo", IW44::kIntentPM44, 0, IW44::kCbCrNormal, 255, 100, 1, 0x80},
      {"a photo without chroma", IW44::kIntentPM44, 0, IW44::kCbCrNone, 255, 100, 0x81, 0x80},
      {"a layer of the generic intent", IW44::kIntentIW44, 1, IW44::kCbCrNormal, 255, 100, 1, 0x80},
      {"a grey photo of colour pixels is luminance only", IW44::kIntentBM44, 0, IW44::kCbCrNormal, 255, 100, 0x81, 0x80},
      {"a grey photo asked for half chroma", IW44::kIntentBM44, 0, IW44::kCbCrHalf, 9, 100, 0x81, 0x89},
      {"a grey photo of grey pixels", IW44::kIntentBM44, 2, IW44::kCbCrNormal, 255, 100, 0x81, 0x80},
  };
  TempDir dir;
  const Image rgb = photoLike(kWidth, kHeight, 23);
  const Image bgr = [&] {
    Image out = rgb;
    for (size_t i = 0; i < out.pixels.size(); i += 3) std::swap(out.pixels[i], out.pixels[i + 2]);
    return out;
  }();
  const Image grey = toGrey(rgb);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IW44Encoder::Params params;
    params.intent = c.intent;
    params.cbcrMode = c.cbcrMode;
    params.cbcrDelay = c.cbcrDelay;
    const Image& in = c.photometric == 2 ? grey : c.photometric == 1 ? bgr : rgb;
    const std::vector<Chunk> chunks = encodeImageChunks(in, c.photometric, params);
    ASSERT_FALSE(chunks.empty());
    const Bytes header(chunks[0].data.begin(), chunks[0].data.begin() + 9);
    EXPECT_EQ(header, (Bytes{0, uint8_t(c.slices), c.major, 2, 0, kWidth, 0, kHeight, c.colour}));
    const bool luminanceOnly = c.major == 0x81;

    const std::string file = writeCarried(dir, c.intent, chunks);
    const std::vector<std::string> dumped = dumpedIw4Lines(file);
    ASSERT_FALSE(dumped.empty());
    EXPECT_NE(dumped[0].find(luminanceOnly ? "(b&w)" : "(color)"), std::string::npos) << dumped[0];

    // ddjvu shows a page's foreground only through a mask; everything else is rendered alone.
    if (c.intent == IW44::kIntentFG44) continue;
    Image out;
    std::string error;
    ASSERT_TRUE(decodeWithDdjvu(file, &out, "-format=ppm", &error)) << error;
    ASSERT_EQ(out.width, kWidth);
    ASSERT_EQ(out.height, kHeight);
    if (luminanceOnly) {
      size_t coloured = 0;
      for (size_t i = 0; i < out.pixels.size(); i += 3) {
        coloured += out.pixels[i] != out.pixels[i + 1] || out.pixels[i + 1] != out.pixels[i + 2];
      }
      EXPECT_EQ(coloured, 0u) << "a luminance-only layer renders grey";
      EXPECT_GE(lumaPsnr(grey, out), 30.0);
    } else {
      EXPECT_GE(psnr(rgb, out), 22.0);
    }
  }
}

}  // namespace
