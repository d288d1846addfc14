// The chunk forms of the JBIG2 encoder: "JB2d" and "JB2p" leaves holding the payloads jbig2dec decodes.
#include <gtest/gtest.h>

#include "../djvu_test_util.h"
#include "jbig2/jbig2_encoder.h"
#include "jbig2_test_util.h"

using namespace jb2test;
using namespace jbig2test;
using Orvane::AutoPtr;
using Orvane::DjVu::Chunk;

namespace {

// Builds one encoder under quality policy 0 and adds every mask as a page in its packed form and
// stride, passing null and zeros for the remaining inputs; each page's packed buffer only lives
// for the duration of its own addPage call.
AutoPtr<Orvane::DjVu::JBIG2::JBIG2Encoder> losslessGroup(const std::vector<Mask>& pages) {
  Orvane::DjVu::JB2::JB2Encoder::Params params;
  params.qualityPolicy = 0;
  AutoPtr<Orvane::DjVu::JBIG2::JBIG2Encoder> enc = Orvane::DjVu::JBIG2::JBIG2Encoder::create(&params);
  for (const Mask& m : pages) {
    const std::vector<uint8_t> packed = m.packed();
    enc->addPage(packed.data(), m.stride(), 1, m.width, m.height, nullptr, 0, 0, nullptr);
  }
  return enc;
}

// The leaf must carry the given id, be a ChunkEncoded and hold MemoryData whose buffer capacity
// equals its size, so no spare room is left after the payload was written.
void expectEncodedLeaf(Chunk* c, const char* id) {
  ASSERT_TRUE(c);
  EXPECT_EQ(std::string(c->getId().c_str()), id);
  EXPECT_TRUE(dynamic_cast<Orvane::DjVu::ChunkEncoded*>(c));
  auto* data = dynamic_cast<Orvane::DjVu::MemoryData*>(c->getData());
  ASSERT_TRUE(data);
  EXPECT_EQ(data->getArray().getCapacity(), data->getSize()) << "payload not trimmed";
}

}  // namespace

// Two pages sharing glyphs: the globals come out as a "JB2d" leaf, each page as a "JB2p" leaf, and
// jbig2dec given both payloads rebuilds every page pixel for pixel.
TEST(Jbig2Chunks, SharedGroupDecodesFromItsChunks) {
  const std::vector<Mask> pages = pagesSharingGlyphs(2, 240, 80, 16, 6, 9);
  AutoPtr<Orvane::DjVu::JBIG2::JBIG2Encoder> enc = losslessGroup(pages);
  AutoPtr<Chunk> globals = enc->encodeDjbzChunk();
  expectEncodedLeaf(globals.get(), "JB2d");
  for (uint32_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(testing::Message() << "page " << p + 1);
    AutoPtr<Chunk> page = enc->encodeSjbzChunk(p);
    expectEncodedLeaf(page.get(), "JB2p");
    EXPECT_EQ(countDifferences(jbig2decMask(payloadOf(globals.get()), payloadOf(page.get())), pages[p]), 0u);
  }
  orv_test::expectError([&] { enc->encodeFGbzChunk(0); }, Orvane::errNotImplemented, "JBIG2Encoder: does not support palette!");
}

// A single solid rectangle on a single page shares nothing, so no dictionary chunk is made (null)
// and the page payload alone, with empty globals, decodes to the mask.
TEST(Jbig2Chunks, NoDictionaryChunkWhenNothingIsShared) {
  Mask m(40, 30);
  for (int y = 5; y < 12; ++y)
    for (int x = 3; x < 20; ++x) m.at(x, y) = 1;
  AutoPtr<Orvane::DjVu::JBIG2::JBIG2Encoder> enc = losslessGroup({m});
  EXPECT_FALSE(enc->encodeDjbzChunk());
  AutoPtr<Chunk> page = enc->encodeSjbzChunk(0);
  expectEncodedLeaf(page.get(), "JB2p");
  EXPECT_EQ(countDifferences(jbig2decMask("", payloadOf(page.get())), m), 0u);
}
