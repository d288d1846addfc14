// The chunk forms of the JB2 encoder and page: leaves of the document tree whose payloads ddjvu decodes.
#include <gtest/gtest.h>

#include "../djvu_test_util.h"
#include "chunkmanager/chunk.h"
#include "jb2/jb2_encoder.h"
#include "jb2/jb2_extract.h"
#include "jb2_test_util.h"
#include "orv_error.h"
#include "orv_stream.h"

using namespace Orvane::DjVu::JB2;
using namespace jb2test;
using Orvane::AutoPtr;
using Orvane::MemoryStorage;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::Color;
using orv_test::expectError;

namespace {

std::string idOf(Chunk* c) { return c->getId().c_str(); }

// The payload holds no spare capacity.
bool isTrimmed(Chunk* c) {
  auto* d = dynamic_cast<Orvane::DjVu::MemoryData*>(c->getData());
  return d && d->getArray().getCapacity() == d->getArray().getSize();
}

bool isEncodedLeaf(Chunk* c) { return dynamic_cast<Orvane::DjVu::ChunkEncoded*>(c) != nullptr; }

std::string pageFile(const Mask& m, const std::string& chunks) { return form("DJVU", infoChunk(m.width, m.height) + chunks); }

AutoPtr<JB2Encoder> losslessGroup(const std::vector<Mask>& pages, const std::vector<uint8_t>* rgb = nullptr) {
  return groupOf(pages, 0, rgb);
}

// A colour page: three squares in red, green and blue; the mask and its RGB image.
const uint8_t kSquareColours[3][3] = {{210, 20, 30}, {20, 190, 40}, {30, 40, 220}};

Mask colourSquares(std::vector<uint8_t>& rgb) {
  Mask m(64, 24);
  rgb.assign(size_t(m.width) * size_t(m.height) * 3, 255);
  for (int k = 0; k < 3; ++k)
    for (int y = 6; y < 16; ++y)
      for (int x = 6 + 20 * k; x < 16 + 20 * k; ++x) {
        m.at(x, y) = 1;
        for (int c = 0; c < 3; ++c) rgb[(size_t(y) * size_t(m.width) + size_t(x)) * 3 + size_t(c)] = kSquareColours[k][c];
      }
  return m;
}

}  // namespace

// A shared group written from its chunks alone: a dictionary beside each page, every page exact.
TEST(Jb2Chunks, SharedGroupDecodesFromItsChunks) {
  const std::vector<Mask> pages = pagesSharingGlyphs(3, 240, 150, 30, 8, 5);
  AutoPtr<JB2Encoder> enc = losslessGroup(pages);
  AutoPtr<Chunk> djbz = enc->encodeDjbzChunk();
  ASSERT_TRUE(djbz);
  EXPECT_EQ(idOf(djbz.get()), "Djbz");
  EXPECT_TRUE(isEncodedLeaf(djbz.get()));
  EXPECT_TRUE(djbz->hasData());
  EXPECT_TRUE(isTrimmed(djbz.get()));
  AutoPtr<MemoryStorage> direct = MemoryStorage::create();
  enc->encodeDjbz(direct.get());
  EXPECT_EQ(payloadOf(djbz.get()), bytes(direct->getArray()));

  TempDir dir;
  writeFile(dir.file("dict.djbz"), form("DJVI", chunk("Djbz", payloadOf(djbz.get()))));
  for (size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(testing::Message() << "page " << p + 1);
    AutoPtr<Chunk> sjbz = enc->encodeSjbzChunk(uint32_t(p));
    ASSERT_TRUE(sjbz);
    EXPECT_EQ(idOf(sjbz.get()), "Sjbz");
    EXPECT_TRUE(isEncodedLeaf(sjbz.get()));
    EXPECT_TRUE(isTrimmed(sjbz.get()));
    const std::string name = dir.file("p" + std::to_string(p) + ".djvu");
    writeFile(name, pageFile(pages[p], chunk("INCL", "dict.djbz") + chunk("Sjbz", payloadOf(sjbz.get()))));
    EXPECT_EQ(countDifferences(ddjvuMask(name), pages[p]), 0u);
  }
  expectError([&] { enc->encodeSjbzChunk(3); }, Orvane::errInvalidParam);
}

// No shared shapes: no dictionary chunk; an empty page still gets its Sjbz chunk, which decodes blank.
TEST(Jb2Chunks, GroupWithoutDictionaryAndAnEmptyPage) {
  Mask one(40, 30);
  for (int y = 5; y < 12; ++y)
    for (int x = 3; x < 20; ++x) one.at(x, y) = 1;
  const std::vector<Mask> pages = {one, Mask(40, 30)};
  AutoPtr<JB2Encoder> enc = losslessGroup(pages);
  EXPECT_FALSE(enc->encodeDjbzChunk());
  EXPECT_TRUE(enc->isSjbzEmpty(1));
  TempDir dir;
  for (size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(testing::Message() << "page " << p + 1);
    AutoPtr<Chunk> sjbz = enc->encodeSjbzChunk(uint32_t(p));
    ASSERT_TRUE(sjbz);
    ASSERT_TRUE(sjbz->hasData());
    EXPECT_GT(sjbz->getData()->getSize(), 0u);
    const std::string name = dir.file("p" + std::to_string(p) + ".djvu");
    writeFile(name, pageFile(pages[p], chunk("Sjbz", payloadOf(sjbz.get()))));
    EXPECT_EQ(countDifferences(ddjvuMask(name), pages[p]), 0u);
  }
}

// Colour JB2 from the encoder's chunks; a page added without colours has no FGbz chunk to give.
TEST(Jb2Chunks, EncoderPaletteChunkShowsEachColour) {
  std::vector<uint8_t> rgb;
  const Mask m = colourSquares(rgb);
  AutoPtr<JB2Encoder> enc = losslessGroup({m}, &rgb);
  AutoPtr<Chunk> sjbz = enc->encodeSjbzChunk(0);
  AutoPtr<Chunk> fgbz = enc->encodeFGbzChunk(0);
  EXPECT_EQ(idOf(fgbz.get()), "FGbz");
  EXPECT_TRUE(isEncodedLeaf(fgbz.get()));
  EXPECT_TRUE(isTrimmed(fgbz.get()));
  TempDir dir;
  const std::string file = dir.file("c.djvu");
  writeFile(file, pageFile(m, chunk("Sjbz", payloadOf(sjbz.get())) + chunk("FGbz", payloadOf(fgbz.get()))));
  EXPECT_EQ(wrongInkColours(file, m, rgb), 0u);

  AutoPtr<JB2Encoder> plain = losslessGroup({m});
  expectError([&] { plain->encodeFGbzChunk(0); }, Orvane::errInvalidParam);
}

// A page's own chunks: its FGbz chunk read back into another page of the same shapes gives their colours.
TEST(Jb2Chunks, PageChunksAndLoadingFGbz) {
  std::vector<uint8_t> rgb;
  const Mask m = colourSquares(rgb);
  const std::vector<uint8_t> packed = m.packed();
  auto extracted = [&] {
    AutoPtr<JB2Page> page = JB2Page::create(m.width, m.height);
    extractShapes(m.width, m.height, 1, m.stride(), packed.data(), nullptr, 0, 0, page.get());
    return page;
  };
  AutoPtr<JB2Page> page = extracted();
  ASSERT_EQ(page->getShapes().getSize(), 3u);
  Color colours[3];
  for (uint32_t k = 0; k < 3; ++k) {
    const uint8_t* c = kSquareColours[k];
    colours[k] = (Color(c[0]) << 16) | (Color(c[1]) << 8) | c[2];
    page->getShapes()[k]->setColor(colours[k]);
  }
  AutoPtr<Chunk> sjbz = page->encodeSjbzChunk();
  AutoPtr<Chunk> fgbz = page->encodeFGbzChunk();
  EXPECT_EQ(idOf(sjbz.get()), "Sjbz");
  EXPECT_EQ(idOf(fgbz.get()), "FGbz");
  EXPECT_TRUE(isTrimmed(sjbz.get()));
  EXPECT_TRUE(isTrimmed(fgbz.get()));
  TempDir dir;
  const std::string file = dir.file("p.djvu");
  writeFile(file, pageFile(m, chunk("Sjbz", payloadOf(sjbz.get())) + chunk("FGbz", payloadOf(fgbz.get()))));
  EXPECT_EQ(countDifferences(ddjvuMask(file), m), 0u);
  EXPECT_EQ(wrongInkColours(file, m, rgb), 0u);

  AutoPtr<JB2Page> reader = extracted();
  reader->loadFGbz(fgbz.get());
  EXPECT_TRUE(reader->hasFGbz());
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(reader->getShapes()[k]->getColor(), colours[k]) << "shape " << k;
  expectError([&] { reader->loadFGbz(fgbz.get()); }, Orvane::errOperationFailed);

  // Chunks without an FGbz payload are refused before anything is read.
  AutoPtr<JB2Page> other = extracted();
  AutoPtr<Chunk> empty = Chunk::create(Orvane::String(Orvane::Utf8Str("FGbz")));
  AutoPtr<Chunk> form = Orvane::DjVu::ChunkCollection::create(Orvane::String(Orvane::Utf8Str("DJVU")));
  expectError([&] { other->loadFGbz(nullptr); }, Orvane::errInvalidParam);
  expectError([&] { other->loadFGbz(empty.get()); }, Orvane::errInvalidParam);
  expectError([&] { other->loadFGbz(form.get()); }, Orvane::errNotPermitted);
  EXPECT_FALSE(other->hasFGbz());
  // A payload for another shape count fails and leaves the page without colours.
  AutoPtr<JB2Page> fewer = JB2Page::create(m.width, m.height);
  expectError([&] { fewer->loadFGbz(fgbz.get()); }, Orvane::errDataBroken);
  EXPECT_FALSE(fewer->hasFGbz());
}
