// The page encoder with flags bit 1: JBIG2 masks, JPEG-2000 colour layers, and the extra JB2 mask of bit 2,
// each payload decoded by its own reader (jbig2dec, opj_decompress, ddjvu).
#include <gtest/gtest.h>

#include "encoder/djv_encoder.h"
#include "encoder_test_util.h"

using Orvane::AutoPtr;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::DjVuEncoder;
using Params = Orvane::DjVu::DjVuEncoder::Params;
using Ids = std::vector<std::string>;

namespace {

AutoPtr<Chunk> encodeImage(DjVuEncoder& encoder, const enctest::Image& im, const Params& p) {
  AutoPtr<Chunk> out;
  encoder.encodePage(out, im.pixels.data(), im.stride(), im.channels == 1 ? 2 : 0, uint32_t(im.width),
                     uint32_t(im.height), 300, &p, nullptr, 0, true);
  return out;
}

Chunk* child(Chunk* page, const char* id, int nth = 0) {
  for (const AutoPtr<Chunk>& c : page->getChildren()) {
    if (!c->isRedirector() && c->getId() == Orvane::String(id) && nth-- == 0) return c.get();
  }
  return nullptr;
}

}  // namespace

TEST(PageEncoderJbig2Jpx, JBIG2MasksWithAnExtraJB2Mask) {
  Params own;
  own.flags = Orvane::DjVu::kEncodeFlagJBIG2JPX | Orvane::DjVu::kEncodeFlagExtraSjbz;
  own.jb2Params.qualityPolicy = 0;
  AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(true, 20, &own);
  const jb2test::Mask ink = jb2test::textPage(240, 160, 17);
  Params p(3);
  p.jb2Params.qualityPolicy = 0;
  AutoPtr<Chunk> pages[2];
  for (AutoPtr<Chunk>& page : pages) page = encodeImage(*encoder, enctest::greyPage(ink), p);
  // A page given with its mask gets no extra mask.
  const std::vector<uint8_t> bits = ink.packed();
  AutoPtr<Chunk> given;
  encoder->encodePage(given, bits.data(), uint32_t(ink.stride()), -1, 240, 160, 300, &p, bits.data(),
                      uint32_t(ink.stride()), true);
  EXPECT_EQ(enctest::childIds(pages[0].get()), (Ids{"INFO", "INCL", "JB2p", "Sjbz"}));
  EXPECT_EQ(enctest::childIds(given.get()), (Ids{"INFO", "INCL", "JB2p"}));
  encoder->flushDictionary();

  jb2test::TempDir dir;
  for (Chunk* page : {pages[1].get(), given.get()}) {
    // The JBIG2 page stream with its group's globals (when the dictionary kept any) decodes to the page.
    std::string args;
    if (page->getChildren()[1]->isRedirector()) {
      EXPECT_TRUE(page->getChildren()[1]->resolve()->getId() == Orvane::String("JB2d"));
      jb2test::writeFile(dir.file("globals.jb2"), jb2test::payloadOf(page->getChildren()[1].get()));
      args = "-e '" + dir.file("globals.jb2") + "' ";
    }
    jb2test::writeFile(dir.file("page.jb2"), jb2test::payloadOf(child(page, "JB2p")));
    jb2test::run("jbig2dec", "-t pbm -o '" + dir.file("jbig2.pbm") + "' " + args + "'" + dir.file("page.jb2") + "'");
    EXPECT_EQ(jb2test::countDifferences(enctest::readPbm(dir.file("jbig2.pbm")), ink), 0u);
  }
  // The extra "Sjbz" alone on a page: ddjvu renders the same mask.
  AutoPtr<Chunk> bitonal = Orvane::DjVu::ChunkCollection::create(Orvane::String("DJVU")).get();
  bitonal->getChildren().add(pages[1]->getChildren()[0]);
  bitonal->getChildren().add(AutoPtr<Chunk>(child(pages[1].get(), "Sjbz")));
  enctest::writePage(bitonal.get(), dir.file("sjbz.djvu"));
  EXPECT_EQ(jb2test::countDifferences(enctest::renderMask(dir.file("sjbz.djvu")), ink), 0u);
}

TEST(PageEncoderJbig2Jpx, JPEG2000LayersInPlaceOfIW44AndPalettes) {
  AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(false, 0);
  const enctest::Image page = enctest::scanPage(jb2test::textPage(240, 160, 19));
  Params p(1);  // colorjb2: with bit 1 a foreground layer takes the palette's place
  p.flags = Orvane::DjVu::kEncodeFlagJBIG2JPX;
  AutoPtr<Chunk> out = encodeImage(*encoder, page, p);
  EXPECT_EQ(enctest::childIds(out.get()), (Ids{"INFO", "Sjbz", "FGJ2", "BGJ2"}));
  jb2test::TempDir dir;
  for (const char* id : {"FGJ2", "BGJ2"}) {
    const std::string jp2 = dir.file(std::string(id) + ".jp2");
    jb2test::writeFile(jp2, jb2test::payloadOf(child(out.get(), id)));
    const std::string log = jb2test::run("opj_decompress", "-i '" + jp2 + "' -o '" + jp2 + ".ppm'");
    int w = 0, h = 0;
    ASSERT_TRUE(enctest::pnmSize(jp2 + ".ppm", w, h)) << id << ": " << log;
    EXPECT_EQ(w, std::string(id) == "FGJ2" ? 20 : 80) << id;  // 240 / 12 and 240 / 3
  }
}

TEST(PageEncoderJbig2Jpx, PageFlagsAloneKeepJB2Masks) {
  // Bit 1 in a page's Params changes its colour layers only; the masks follow the encoder's own record.
  AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(false, 0);
  const enctest::Image page = enctest::scanPage(jb2test::textPage(160, 120, 19));
  Params p(0);
  p.flags = Orvane::DjVu::kEncodeFlagJBIG2JPX;
  AutoPtr<Chunk> out = encodeImage(*encoder, page, p);
  EXPECT_EQ(enctest::childIds(out.get()), (Ids{"INFO", "Sjbz", "FGJ2", "BGJ2"}));
  Params picture(2);
  picture.flags = Orvane::DjVu::kEncodeFlagJBIG2JPX;
  EXPECT_EQ(enctest::childIds(encodeImage(*encoder, page, picture).get()), (Ids{"INFO", "BGJ2"}));
}
