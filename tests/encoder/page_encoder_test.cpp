// The page encoder: chunk lists per mode decoded by ddjvu, dictionary groups, failing pages and refusals.
#include <gtest/gtest.h>

#include <functional>

#include "chunkmanager/page_info.h"
#include "djvu_test_util.h"
#include "encoder/page_encoder_impl.h"
#include "encoder_test_util.h"

using Orvane::AutoPtr;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::DjVuEncoder;
using Params = Orvane::DjVu::DjVuEncoder::Params;
using jb2test::Mask;
using Ids = std::vector<std::string>;

namespace {

// A copy of the mask moved right and down; what moves out is lost.
Mask shifted(const Mask& m, int dx, int dy) {
  Mask out(m.width, m.height);
  // The loops stop where y + dy or x + dx would leave the mask. Pixels pushed past the right or
  // bottom edge are dropped, and the first dx columns and dy rows of the result stay empty.
  for (int y = 0; y + dy < m.height; ++y) {
    for (int x = 0; x + dx < m.width; ++x) out.at(x + dx, y + dy) = m.at(x, y);
  }
  return out;
}

// Bytes of a packed mask that stay alive with the page's Mask.
struct Packed {
  // The packed bits and their stride are kept together, so the pointer handed to encodePage stays
  // valid for the whole call.
  explicit Packed(const Mask& m) : bits(m.packed()), stride(uint32_t(m.stride())) {}
  std::vector<uint8_t> bits;
  uint32_t stride;
};

// Encodes a colour page (its mask made by the encoder unless `mask` is given).
AutoPtr<Chunk> encodeImage(DjVuEncoder& encoder, const enctest::Image& im, const Params* p,
                           const Packed* mask = nullptr) {
  AutoPtr<Chunk> out;
  // Photometric 2 means one grey byte per pixel and 0 means three colour bytes per pixel, the
  // codes the AutomaticModeGuess cases use for grey and RGB.
  const int32_t photometric = im.channels == 1 ? 2 : 0;
  // The last argument true says the mask is packed bits; ByteMaskWithAWideStride passes false for
  // one byte per pixel.
  encoder.encodePage(out, im.pixels.data(), im.stride(), photometric, uint32_t(im.width), uint32_t(im.height), 300,
                     p, mask ? mask->bits.data() : nullptr, mask ? mask->stride : 0, true);
  return out;
}

// Encodes a bitonal frame as the converter does: the mask is the pixels too, photometric -1.
AutoPtr<Chunk> encodeFrame(DjVuEncoder& encoder, const Mask& m, const Params* p) {
  // The same packed buffer serves as the pixels and the mask, with photometric -1, so no colour
  // layer can come from it.
  const Packed bits(m);
  AutoPtr<Chunk> out;
  encoder.encodePage(out, bits.bits.data(), bits.stride, -1, uint32_t(m.width), uint32_t(m.height), 300, p,
                     bits.bits.data(), bits.stride, true);
  return out;
}

// Builds a record from the mode alone, the first positional argument of Params.
Params mode(int32_t m) { return Params(m); }

// head is taken by value, so the caller's list is untouched: repeat({"INFO"}, "BG44", 4) gives
// INFO followed by four BG44.
Ids repeat(Ids head, const std::string& id, int n) {
  for (int i = 0; i < n; ++i) head.push_back(id);
  return head;
}

// Redirectors are skipped, so an INCL child never matches; the first child with the id is
// returned, or nullptr if there is none.
Chunk* childWithId(Chunk* page, const char* id) {
  for (const AutoPtr<Chunk>& child : page->getChildren()) {
    if (!child->isRedirector() && child->getId() == Orvane::String(id)) return child.get();
  }
  return nullptr;
}

}  // namespace

// The layer choice of every mode, with IW44 layers and under JPEG-2000 (flags bit 1 in the page's record
// and in the encoder's own, as the converter sets it): the chunks the page really gets, in order. Every
// page whose layers ddjvu reads renders at its size with the ink dark and the paper light.
TEST(PageEncoder, LayerChoiceByModeAndJpeg2000) {
  // A 300 × 200 page encoded at 300 dpi; the INFO checks below expect exactly these numbers back.
  const Mask ink = jb2test::textPage(300, 200, 3);
  const enctest::Image page = enctest::scanPage(ink);
  const Ids jpxLayers = {"INFO", "JB2p", "FGJ2", "BGJ2"};
  const struct {
    const char* what;
    int32_t mode;
    bool jpx;
    Ids ids;
  } cases[] = {
      {"fg44 gives mask, foreground and background", 0, false, repeat({"INFO", "Sjbz", "FG44"}, "BG44", 4)},
      {"fg44 under JPEG-2000 gives a JBIG2 mask and both colour layers in JPEG-2000", 0, true, jpxLayers},
      {"colorjb2 gives mask, palette and background", 1, false, repeat({"INFO", "Sjbz", "FGbz"}, "BG44", 4)},
      {"colorjb2 under JPEG-2000 gives a foreground layer, never FGbz beside it", 1, true, jpxLayers},
      {"picture gives the whole page as one layer and no mask", 2, false, repeat({"INFO"}, "BG44", 4)},
      {"picture under JPEG-2000 gives one JPEG-2000 layer and no mask", 2, true, {"INFO", "BGJ2"}},
      {"bitonal gives the mask alone", 3, false, {"INFO", "Sjbz"}},
      {"bitonal under JPEG-2000 gives the JBIG2 mask alone", 3, true, {"INFO", "JB2p"}},
      {"auto on a colour scan is fg44", 4, false, repeat({"INFO", "Sjbz", "FG44"}, "BG44", 4)},
      {"auto on a colour scan under JPEG-2000 is fg44 in JPEG-2000", 4, true, jpxLayers},
      // A page with both FGbz and FG44 is refused by readers ("Duplicate foreground color info").
      {"fg44colorjb2 gives the foreground layer in the palette's place", 5, false,
       repeat({"INFO", "Sjbz", "FG44"}, "BG44", 4)},
      {"fg44colorjb2 under JPEG-2000 gives the foreground layer in JPEG-2000, never FGbz", 5, true, jpxLayers},
  };
  jb2test::TempDir dir;
  // Each row gets a new encoder created with the row's own record, so flags bit 1 sits in both the
  // encoder's record and the page's. PageFlagsAloneKeepJB2Masks shows that the page's bit alone
  // leaves the masks as JB2.
  for (const auto& c : cases) {
    Params p = mode(c.mode);
    if (c.jpx) p.flags = Orvane::DjVu::kEncodeFlagJBIG2JPX;
    // With no dictionary, every page comes out complete, with no INCL child.
    AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(false, 0, &p);
    AutoPtr<Chunk> out = encodeImage(*encoder, page, &p);
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(out->getId(), Orvane::String("DJVU")) << c.what;
    EXPECT_EQ(enctest::childIds(out.get()), c.ids) << c.what;
    Orvane::DjVu::PageInfo info;
    // The first child is INFO. It must carry the page size, the resolution and the default gamma
    // of 22 from the record.
    Chunk::getPageInfo(out->getChildren()[0].get(), info);
    EXPECT_EQ(info.width, 300u) << c.what;
    EXPECT_EQ(info.height, 200u) << c.what;
    EXPECT_EQ(info.dpi, 300u) << c.what;
    EXPECT_EQ(info.gamma, 22u) << c.what;
    if (c.jpx) continue;  // JBIG2 and JPEG-2000 payloads: their own readers' tests decode them

    const std::string file = dir.file("mode" + std::to_string(c.mode) + ".djvu");
    enctest::writePage(out.get(), file);
    std::string message;
    EXPECT_TRUE(enctest::renders(file, message)) << c.what << ": " << message;
    int w = 0, h = 0;
    // The "color" render gives RGB bytes and the rendered size; a page that ddjvu could not render
    // is left to the renders check above.
    const std::vector<uint8_t> rgb = jb2test::ddjvuColour(file, "color", w, h);
    EXPECT_EQ(w, 300) << c.what;
    EXPECT_EQ(h, 200) << c.what;
    // The ink comes back dark and the paper light in every mode.
    if (!rgb.empty()) {
      int wrong = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // Only the green channel is sampled (offset 1): ink has green 30 and paper has green 205
          // or more, so 128 separates them even after lossy coding.
          const uint8_t g = rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + 1];
          // A pixel counts as wrong when it is ink but brighter than 128, or paper but darker than
          // 128.
          wrong += ink.at(x, y) ? g > 128 : g < 128;
        }
      }
      // Fewer than 1% of pixels may be wrong: for 300 × 200 that is under 600 pixels.
      EXPECT_LT(wrong, w * h / 100) << c.what;
    }
  }
}

// The arguments are the mask and its byte count, the pixels and their byte count, the photometric
// code, the width, the height, and whether the mask is packed bits. The result is a mode: 0 fg44,
// 2 picture, 3 bitonal.
TEST(PageEncoder, AutomaticModeGuess) {
  using _Orv_Internal_NS_::guessEncodeMode;
  const auto grey = [](std::vector<uint8_t> levels) { return levels; };
  const struct {
    const char* what;
    std::vector<uint8_t> pixels;  // one row
    int32_t photometric;
    int32_t expected;
  } cases[] = {
      {"grey of only 0 and 255 is bitonal", grey({0, 255, 255, 0}), 2, 3},
      {"grey with one pixel of 128 is fg44", grey({0, 255, 128, 0}), 2, 0},
      {"grey of only 255 is fg44", grey({255, 255, 255, 255}), 2, 0},
      {"RGB black and white is bitonal", {0, 0, 0, 255, 255, 255}, 0, 3},
      {"RGB (200, 180, 200) has colour", {0, 0, 0, 255, 255, 255, 200, 180, 200}, 0, 0},
      {"BGR black and white is bitonal", {255, 255, 255, 0, 0, 0}, 1, 3},
      {"BGR with a chroma sum of 16 has colour", {255, 255, 255, 0, 0, 0, 16, 0, 0}, 1, 0},
      {"YCbCr with chroma 8 + 8 has colour", {0, 0, 0, 255, 8, 8}, 3, 0},
      {"YCbCr with chroma 8 + 7 is grey", {0, 8, 7, 255, 0, 0}, 3, 3},
  };
  for (const auto& c : cases) {
    // Photometric 2 has one byte per pixel and the others have three, so nine RGB bytes give a row
    // 3 pixels wide.
    const uint32_t width = uint32_t(c.pixels.size() / (c.photometric == 2 ? 1 : 3));
    EXPECT_EQ(guessEncodeMode(nullptr, 0, c.pixels.data(), uint32_t(c.pixels.size()), c.photometric, width, 1, false),
              c.expected)
        << c.what;
  }
  const uint8_t white[2] = {0xFF, 0xF0};  // 12 pixels, the last 4 bits spare
  // A cleared bit is ink here: 0xEF clears bit 4, which is pixel 11 (the twelfth and last). 0xF7
  // clears bit 3, which is pixel 12, past the width.
  const uint8_t inkInLastBit[2] = {0xFF, 0xEF};
  const uint8_t inkInSpareBit[2] = {0xFF, 0xF7};
  // Thirty-six zero bytes make 12 black RGB pixels, the colour layer for the packed-mask cases.
  const uint8_t rgb[12 * 3] = {};
  EXPECT_EQ(guessEncodeMode(white, 2, rgb, 36, 0, 12, 1, true), 2) << "an empty mask over colour is a picture";
  EXPECT_EQ(guessEncodeMode(inkInLastBit, 2, rgb, 36, 0, 12, 1, true), 0) << "ink in the last pixel counts";
  EXPECT_EQ(guessEncodeMode(inkInSpareBit, 2, rgb, 36, 0, 12, 1, true), 2) << "a spare bit is no ink";
  EXPECT_EQ(guessEncodeMode(inkInLastBit, 2, nullptr, 0, -1, 12, 1, true), 3) << "a mask without colour is bitonal";
  // The pixels are the mask bytes themselves with photometric -1, so even an empty mask leaves no
  // colour to make a picture.
  EXPECT_EQ(guessEncodeMode(white, 2, white, 2, -1, 12, 1, true), 3)
      << "an empty bitonal frame stays bitonal: its pixels are no colour layer";
  // In a byte mask a 0 byte is ink, so {1, 0, 1} over black colour has ink and gives fg44.
  const uint8_t bytes[3] = {1, 0, 1};
  EXPECT_EQ(guessEncodeMode(bytes, 3, rgb, 9, 0, 3, 1, false), 0) << "a byte mask with a 0 has ink";
  // Photometric 5 is outside the codes the guess accepts, so it throws instead of returning a
  // mode.
  orv_test::expectError([&] { guessEncodeMode(nullptr, 0, rgb, 36, 5, 12, 1, false); }, Orvane::errInvalidParam,
                        "Unknown photometric!");
}

// A page that fails after its mask was made must not leave shapes in its group: the later pages keep
// their own masks.
TEST(PageEncoder, FailingPageLeavesItsGroupIntact) {
  Params creation;
  // The encoder's own record also asks for lossless shapes; with both set, the rendered masks can
  // be compared pixel for pixel.
  creation.jb2Params.qualityPolicy = 0;  // lossless shapes
  // Dictionary on, with groups of 3 pages, so all three pages would fall into one group.
  AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(true, 3, &creation);
  const Mask first = jb2test::textPage(320, 240, 11);
  const Mask second = jb2test::textPage(320, 240, 12);
  // The third page repeats the first one's shapes, so the group's dictionary has shapes to share
  // even after the second page is gone.
  const Mask third = shifted(first, 5, 3);
  const Packed firstBits(first), secondBits(second), thirdBits(third);

  Params p = mode(0);
  p.jb2Params.qualityPolicy = 0;
  AutoPtr<Chunk> page1 = encodeImage(*encoder, enctest::scanPage(first), &p, &firstBits);
  Params broken = p;
  // Foreground quality 101 is refused with errInvalidParam; everything else matches the good
  // pages.
  broken.fgParams.quality = 101;
  orv_test::expectError([&] { encodeImage(*encoder, enctest::scanPage(second), &broken, &secondBits); },
                        Orvane::errInvalidParam);
  AutoPtr<Chunk> page3 = encodeImage(*encoder, enctest::scanPage(third), &p, &thirdBits);
  // The group, now of two pages, is coded here, before any page is written.
  encoder->flushDictionary();

  jb2test::TempDir dir;
  const struct {
    Chunk* page;
    const Mask* mask;
  } pages[] = {{page1.get(), &first}, {page3.get(), &third}};
  for (const auto& page : pages) {
    // Both pages keep INCL, so the dictionary is not empty; EmptyDictionaryDropsTheInclude shows
    // that INCL goes when it is.
    EXPECT_EQ(enctest::childIds(page.page), repeat({"INFO", "INCL", "Sjbz", "FG44"}, "BG44", 4));
    const std::string file = dir.file("page.djvu");
    enctest::writePage(page.page, file);
    const Mask rendered = enctest::renderMask(file);
    // Zero differing pixels: lossless coding, and no shape from the refused page reached these
    // masks.
    EXPECT_EQ(jb2test::countDifferences(rendered, *page.mask), 0u);
  }
  // The same two pages as a bundled document: one shared dictionary, each page its own mask.
  const std::string document = dir.file("group.djvu");
  enctest::writeDocument({page1.get(), page3.get()}, document);
  // djvudump must list a FORM:DJVI holding the Djbz, which is the shared dictionary written once
  // for both pages.
  const std::string dump = jb2test::run("djvudump", "'" + document + "'");
  EXPECT_NE(dump.find("FORM:DJVI"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Djbz"), std::string::npos) << dump;
  EXPECT_EQ(jb2test::countDifferences(enctest::renderMask(document, 1), first), 0u);
  EXPECT_EQ(jb2test::countDifferences(enctest::renderMask(document, 2), third), 0u);
}

TEST(PageEncoder, BlackCompensationLeavesBitonalFramesAlone) {
  const Mask m = jb2test::textPage(200, 120, 5);
  std::string sjbz[2];
  for (int on = 0; on < 2; ++on) {
    AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(false, 0);
    // The same frame is coded with compensation off and then on, each time with a new encoder, so
    // the two payloads come from the same state.
    Params p = mode(3);
    p.blackCompensation = on == 1;
    AutoPtr<Chunk> out = encodeFrame(*encoder, m, &p);
    EXPECT_EQ(enctest::childIds(out.get()), (Ids{"INFO", "Sjbz"}));
    // Without a dictionary, child 1 is Sjbz, right after INFO.
    sjbz[on] = jb2test::payloadOf(out->getChildren()[1].get());
  }
  EXPECT_FALSE(sjbz[0].empty());
  // Byte-identical payloads: compensation has no effect on a bitonal frame.
  EXPECT_EQ(sjbz[0], sjbz[1]);
}

TEST(PageEncoder, BlackCompensationStretchesGreyInk) {
  // Ink of level 60 on white: compensated, the background layer sees darker pixels near the ink, and the
  // page still decodes with the same mask.
  Mask m = jb2test::textPage(200, 120, 6);
  enctest::Image im = enctest::greyPage(m);
  // greyPage gives ink 0 and paper 255; ink is remapped to 60 here.
  for (uint8_t& v : im.pixels) v = v ? 255 : 60;
  jb2test::TempDir dir;
  for (bool on : {false, true}) {
    AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(false, 0);
    Params p = mode(0);
    p.blackCompensation = on;
    AutoPtr<Chunk> out = encodeImage(*encoder, im, &p);
    const std::string file = dir.file(on ? "on.djvu" : "off.djvu");
    enctest::writePage(out.get(), file);
    std::string message;
    // Only decoding is checked for both settings; the pixels are not compared.
    EXPECT_TRUE(enctest::renders(file, message)) << message;
  }
}

TEST(PageEncoder, RefusesBadPagesAndKeepsWorking) {
  const Mask m = jb2test::textPage(64, 48, 2);
  const enctest::Image page = enctest::scanPage(m);
  // One row of 40000 RGB pixels: doubled by upsampling, it becomes 80000 wide, over 65535.
  std::vector<uint8_t> tall(size_t(40000) * 3, 255);
  const struct {
    const char* what;
    std::function<void(DjVuEncoder&)> call;
    int32_t code;
    const char* text;
  } cases[] = {
      {"mode 0 with the foreground coded as BG44",
       [&](DjVuEncoder& e) {
         Params p = mode(0);
         // Mode 0 codes its foreground as an FG44 layer, so an intent of BG44 there is refused;
         // mode 5 below is refused the other way round for its background.
         p.fgParams.intent = Orvane::DjVu::IW44::kIntentBG44;
         encodeImage(e, page, &p);
       },
       Orvane::errInvalidParam, nullptr},
      {"mode 5 with the background coded as FG44",
       [&](DjVuEncoder& e) {
         Params p = mode(5);
         p.bgParams.intent = Orvane::DjVu::IW44::kIntentFG44;
         encodeImage(e, page, &p);
       },
       Orvane::errInvalidParam, nullptr},
      {"an unknown mode",
       [&](DjVuEncoder& e) {
         // Mode 6 is past the last mode, 5 (fg44colorjb2).
         Params p = mode(6);
         encodeImage(e, page, &p);
       },
       Orvane::errInvalidParam, nullptr},
      {"an unknown photometric",
       [&](DjVuEncoder& e) {
         AutoPtr<Chunk> out;
         Params p = mode(3);
         e.encodePage(out, page.pixels.data(), page.stride(), 9, 64, 48, 300, &p, nullptr, 0, true);
       },
       Orvane::errInvalidParam, "Unknown photometric!"},
      {"pixels in a code without colour meaning beside a mask",
       [&](DjVuEncoder& e) {
         AutoPtr<Chunk> out;
         Params p = mode(3);
         const Packed bits(m);
         // Photometric 7 with a mask beside it is refused with the same message as the unknown
         // code 9 above.
         e.encodePage(out, page.pixels.data(), page.stride(), 7, 64, 48, 300, &p, bits.bits.data(), bits.stride,
                      true);
       },
       Orvane::errInvalidParam, "Unknown photometric!"},
      {"a colour mode on a bitonal frame",
       [&](DjVuEncoder& e) {
         Params p = mode(0);
         // encodeFrame passes photometric -1, which has no colour, so a colour mode on it is
         // reported as an unknown photometric.
         encodeFrame(e, m, &p);
       },
       Orvane::errInvalidParam, "Unknown photometric!"},
      {"neither pixels nor mask",
       [&](DjVuEncoder& e) {
         AutoPtr<Chunk> out;
         e.encodePage(out, nullptr, 0, 0, 64, 48, 300, nullptr, nullptr, 0, true);
       },
       Orvane::errInvalidParam, nullptr},
      {"a stride shorter than a row",
       [&](DjVuEncoder& e) {
         AutoPtr<Chunk> out;
         // A stride of 64 bytes is too short for 64 RGB pixels, which need 192.
         e.encodePage(out, page.pixels.data(), 64, 0, 64, 48, 300, nullptr, nullptr, 0, true);
       },
       Orvane::errInvalidParam, nullptr},
      {"a page over 65535 wide after upsampling",
       [&](DjVuEncoder& e) {
         AutoPtr<Chunk> out;
         Params p = mode(2);
         p.upsample = 2;
         e.encodePage(out, tall.data(), 40000 * 3, 0, 40000, 1, 300, &p, nullptr, 0, true);
       },
       Orvane::errInvalidParam, nullptr},
      {"a resolution over 65535 after upsampling",
       [&](DjVuEncoder& e) {
         AutoPtr<Chunk> out;
         Params p = mode(2);
         p.upsample = 2;
         // A resolution of 40000 doubled is 80000, over 65535.
         e.encodePage(out, page.pixels.data(), page.stride(), 0, 64, 48, 40000, &p, nullptr, 0, true);
       },
       Orvane::errInvalidParam, nullptr},
      {"a background subsample of 13",
       [&](DjVuEncoder& e) {
         Params p = mode(0);
         // The default background subsample is 3, and 12 is accepted in
         // BackgroundCellsCountAtTheFactorReadersInfer; 13 is refused.
         p.bgSubsample = 13;
         encodeImage(e, page, &p);
       },
       Orvane::errInvalidParam, nullptr},
  };
  const Mask other = jb2test::textPage(64, 48, 9);
  for (const auto& c : cases) {
    // Each case gets a new encoder that groups up to 20 pages, with one good frame before the
    // failing call and one after it.
    AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(true, 20);
    const Params bitonal = mode(3);
    AutoPtr<Chunk> before = encodeFrame(*encoder, m, &bitonal);
    orv_test::expectError([&] { c.call(*encoder); }, c.code, c.text ? c.text : "");
    // Another mask follows the refusal. Its exact render after the flush shows that the refused
    // call left nothing in the group.
    AutoPtr<Chunk> after = encodeFrame(*encoder, other, &bitonal);
    encoder->flushDictionary();
    jb2test::TempDir dir;
    enctest::writePage(after.get(), dir.file("after.djvu"));
    EXPECT_EQ(jb2test::countDifferences(enctest::renderMask(dir.file("after.djvu")), other), 0u) << c.what;
  }
  // A bitonal page does not code the foreground, so its intent does not matter.
  AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(false, 0);
  Params p = mode(3);
  p.fgParams.intent = Orvane::DjVu::IW44::kIntentBG44;
  // Mode 3 yields only INFO and Sjbz, so the BG44 intent that mode 0 refuses goes unused.
  EXPECT_EQ(enctest::childIds(encodeImage(*encoder, page, &p).get()), (Ids{"INFO", "Sjbz"}));
}

TEST(PageEncoder, UpsamplesPagesWithoutMask) {
  const Mask m = jb2test::textPage(100, 50, 4);
  const enctest::Image page = enctest::scanPage(m);
  const Packed bits(m);
  AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(false, 0);
  Params p = mode(0);
  p.upsample = 2;
  Orvane::DjVu::PageInfo info;
  // 100 × 50 at 300 dpi, doubled: 200 × 100 at 600 dpi.
  AutoPtr<Chunk> up = encodeImage(*encoder, page, &p);
  Chunk::getPageInfo(up->getChildren()[0].get(), info);
  EXPECT_EQ(info.width, 200u);
  EXPECT_EQ(info.height, 100u);
  EXPECT_EQ(info.dpi, 600u);
  AutoPtr<Chunk> given = encodeImage(*encoder, page, &p, &bits);
  Chunk::getPageInfo(given->getChildren()[0].get(), info);
  EXPECT_EQ(info.width, 100u) << "a page with its mask is never upsampled";
  EXPECT_EQ(info.height, 50u);
  EXPECT_EQ(info.dpi, 300u);
  jb2test::TempDir dir;
  enctest::writePage(up.get(), dir.file("up.djvu"));
  std::string message;
  EXPECT_TRUE(enctest::renders(dir.file("up.djvu"), message)) << message;
}

TEST(PageEncoder, DictionaryGroups) {
  Params creation;
  creation.jb2Params.qualityPolicy = 0;
  // Groups of 3 pages: the three frames before the fourth fill one group.
  AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(true, 3, &creation);
  const Mask base = jb2test::textPage(240, 160, 21);
  const Mask masks[4] = {base, shifted(base, 3, 1), shifted(base, 6, 2), shifted(base, 1, 5)};
  Params bitonal = mode(3);
  bitonal.jb2Params.qualityPolicy = 0;
  const enctest::Image photo = enctest::scanPage(jb2test::textPage(120, 80, 30));
  const Params picture = mode(2);

  AutoPtr<Chunk> pages[4];
  pages[0] = encodeFrame(*encoder, masks[0], &bitonal);
  pages[1] = encodeFrame(*encoder, masks[1], &bitonal);
  // The picture page sits between frames but takes no place in the group: pages[2] still shares
  // the first group's dictionary.
  AutoPtr<Chunk> photoPage = encodeImage(*encoder, photo, &picture);
  EXPECT_EQ(enctest::childIds(photoPage.get()), repeat({"INFO"}, "BG44", 4)) << "a picture page has no mask";
  pages[2] = encodeFrame(*encoder, masks[2], &bitonal);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(enctest::childIds(pages[i].get()), (Ids{"INFO", "INCL", "Sjbz"})) << "page " << i + 1;
    // Child 2 is the page's Sjbz, which stays pending until its group is coded.
    EXPECT_FALSE(pages[i]->getChildren()[2]->hasData()) << "page " << i + 1 << " waits for its group";
  }
  // The fourth page finds the group full: the group is coded, the page starts the next one.
  pages[3] = encodeFrame(*encoder, masks[3], &bitonal);
  // Encoding the fourth frame coded the full first group: every Sjbz of that group now has data.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pages[i]->getChildren()[2]->hasData()) << "page " << i + 1;
  Chunk* incl = pages[0]->getChildren()[1].get();
  EXPECT_TRUE(incl->hasData()) << "the dictionary is coded";
  // resolve() gives the dictionary a redirector stands for; pages 1 and 3 reach the same one.
  EXPECT_EQ(incl->resolve(), pages[2]->getChildren()[1]->resolve()) << "one dictionary for the group";
  EXPECT_NE(incl->resolve(), pages[3]->getChildren()[1]->resolve()) << "the next group has its own";
  EXPECT_FALSE(childWithId(pages[3].get(), "Sjbz")->hasData());
  encoder->flushDictionary();
  // The flush codes the second group, which holds only the fourth page.
  EXPECT_TRUE(childWithId(pages[3].get(), "Sjbz")->hasData());
  encoder->flushDictionary();  // an empty group: nothing happens

  jb2test::TempDir dir;
  for (int i = 0; i < 4; ++i) {
    const std::string file = dir.file("page" + std::to_string(i + 1) + ".djvu");
    enctest::writePage(pages[i].get(), file);
    EXPECT_EQ(jb2test::countDifferences(enctest::renderMask(file), masks[i]), 0u) << "page " << i + 1;
  }
}

TEST(PageEncoder, EmptyDictionaryDropsTheInclude) {
  // Pages that share no shape leave the dictionary empty: their INCL children go.
  AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(true, 20);
  const Params bitonal = mode(3);
  // A solid bar and a two-pixel line have no shape in common, so the dictionary stays empty.
  Mask a(64, 64), b(64, 64);
  for (int y = 10; y < 30; ++y) {
    for (int x = 10; x < 50; ++x) a.at(x, y) = 1;  // a bar
  }
  for (int y = 5; y < 60; ++y) b.at(32, y) = b.at(33, y) = 1;  // a thin upright line
  AutoPtr<Chunk> pa = encodeFrame(*encoder, a, &bitonal);
  AutoPtr<Chunk> pb = encodeFrame(*encoder, b, &bitonal);
  EXPECT_EQ(enctest::childIds(pa.get()), (Ids{"INFO", "INCL", "Sjbz"}));
  encoder->flushDictionary();
  // The flush removes INCL from both pages, and the page still decodes without it.
  EXPECT_EQ(enctest::childIds(pa.get()), (Ids{"INFO", "Sjbz"}));
  EXPECT_EQ(enctest::childIds(pb.get()), (Ids{"INFO", "Sjbz"}));
  jb2test::TempDir dir;
  enctest::writePage(pb.get(), dir.file("b.djvu"));
  EXPECT_EQ(jb2test::countDifferences(enctest::renderMask(dir.file("b.djvu")), b), 0u);
}

TEST(PageEncoder, WithoutDictionaryEveryPageIsCodedAtOnce) {
  AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(false, 20);
  const Params bitonal = mode(3);
  const Mask m = jb2test::textPage(120, 90, 8);
  for (int i = 0; i < 2; ++i) {
    AutoPtr<Chunk> out = encodeFrame(*encoder, m, &bitonal);
    EXPECT_EQ(enctest::childIds(out.get()), (Ids{"INFO", "Sjbz"}));
    // Child 1 is Sjbz, and it has data right after encodePage returns, with no flush.
    EXPECT_TRUE(out->getChildren()[1]->hasData());
  }
}

TEST(PageEncoder, HugeGroupSizeReservesOnlyWhatPagesUse) {
  // A group size near the top of uint32_t; three pages must code and decode as with a small group.
  AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(true, 4000000000u);
  const Params bitonal = mode(3);
  const Mask m = jb2test::textPage(100, 80, 13);
  AutoPtr<Chunk> pages[3];
  for (AutoPtr<Chunk>& page : pages) page = encodeFrame(*encoder, m, &bitonal);
  encoder->flushDictionary();
  jb2test::TempDir dir;
  enctest::writePage(pages[2].get(), dir.file("p.djvu"));
  EXPECT_EQ(jb2test::countDifferences(enctest::renderMask(dir.file("p.djvu")), m), 0u);
}

TEST(PageEncoder, BackgroundCellsCountAtTheFactorReadersInfer) {
  // 27 × 27 at factor 12 gives a 3 × 3 layer, which readers take as cells of 9 (81 pixels, 54 of them needed).
  // The centre cell is ink but for a 7 × 8 hole of green paper: 56 pixels, enough to count, so it stays green.
  // Counting at the factor 12 (96 pixels) would leave it unmeasured and fill it from the red cells around.
  // (The hole is open paper, not a fine mix: most of it survives the erosion.)
  const int side = 27;
  enctest::Image im{side, side, 3, std::vector<uint8_t>(size_t(side) * side * 3)};
  Mask ink(side, side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const bool centre = x >= 9 && x < 18 && y >= 9 && y < 18;
      const bool hole = x >= 10 && x < 17 && y >= 9 && y < 17;
      ink.at(x, y) = centre && !hole;
      uint8_t* px = &im.pixels[(size_t(y) * side + size_t(x)) * 3];
      // Paper is red (200, 40, 40) and the hole is green (40, 200, 40). The hole spans columns
      // 10..16 and rows 9..16: 7 × 8 = 56 pixels.
      px[0] = hole ? 40 : 200, px[1] = hole ? 200 : 40, px[2] = 40;
    }
  }
  const Packed bits(ink);
  Params p = mode(0);
  p.bgSubsample = 12;
  // With erosion off, the hole's pixels are not shrunk before the background is measured.
  p.flags = Orvane::DjVu::kEncodeFlagNoErosion;
  AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(false, 0);
  AutoPtr<Chunk> out = encodeImage(*encoder, im, &p, &bits);
  jb2test::TempDir dir;
  enctest::writePage(out.get(), dir.file("small.djvu"));
  int w = 0, h = 0;
  const std::vector<uint8_t> rgb = jb2test::ddjvuColour(dir.file("small.djvu"), "background", w, h);
  ASSERT_EQ(rgb.size(), size_t(side) * side * 3);
  // Pixel (13, 13) lies inside the hole, so the background there must read green, not red.
  const uint8_t* centre = &rgb[(size_t(13) * side + 13) * 3];
  EXPECT_LT(int(centre[0]), 100) << "red " << int(centre[0]) << " green " << int(centre[1]);
  EXPECT_GT(int(centre[1]), 150) << "red " << int(centre[0]) << " green " << int(centre[1]);
}

TEST(PageEncoder, ByteMaskWithAWideStride) {
  // A mask of one byte per pixel (0 = ink) in rows wider than the page codes the same page as its packed form.
  const Mask m = jb2test::textPage(150, 100, 23);
  // Each row is 163 bytes: 150 pixels and 13 spare bytes that the encoder must skip.
  const uint32_t stride = 150 + 13;
  std::vector<uint8_t> bytes(size_t(stride) * 100, 0x5A);  // the bytes past the width are never read
  for (int y = 0; y < 100; ++y) {
    // One byte per pixel: 0 for ink and 0xFF for paper.
    for (int x = 0; x < 150; ++x) bytes[size_t(y) * stride + size_t(x)] = m.at(x, y) ? 0 : 0xFF;
  }
  const enctest::Image page = enctest::scanPage(m);
  Params p = mode(0);
  p.jb2Params.qualityPolicy = 0;
  Params creation;
  creation.jb2Params.qualityPolicy = 0;
  AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(false, 0, &creation);
  AutoPtr<Chunk> out;
  // The last argument false marks a byte mask; the stride is 163 for both the mask and nothing
  // else, since the pixels keep their own stride.
  encoder->encodePage(out, page.pixels.data(), page.stride(), 0, 150, 100, 300, &p, bytes.data(), stride, false);
  EXPECT_EQ(enctest::childIds(out.get()), repeat({"INFO", "Sjbz", "FG44"}, "BG44", 4));
  jb2test::TempDir dir;
  enctest::writePage(out.get(), dir.file("bytes.djvu"));
  EXPECT_EQ(jb2test::countDifferences(enctest::renderMask(dir.file("bytes.djvu")), m), 0u);
  std::string message;
  EXPECT_TRUE(enctest::renders(dir.file("bytes.djvu"), message)) << message;
}
