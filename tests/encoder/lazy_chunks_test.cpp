// Mask chunks coded on demand: states, leaf behaviour, a failing encoder, and a real group decoded by ddjvu.
#include <gtest/gtest.h>

#include "../djvu_test_util.h"
#include "../jb2/jb2_test_util.h"
#include "encoder/lazy_chunks.h"
#include "orv_stream.h"

using namespace jb2test;
using Orvane::AutoPtr;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::JB2::JB2Encoder;
using orv_test::expectError;

namespace {

String id(const char* text) { return String(Utf8Str(text)); }

// An encoder whose page payloads fail on the first request and are the bytes "later" afterwards, as an
// encoder that moved on to another state would answer.
class FailsOnce final : public JB2Encoder {
 public:
  int calls = 0;
  bool* destroyed = nullptr;
  ~FailsOnce() override {
    if (destroyed) *destroyed = true;
  }

  void addPage(const uint8_t*, int32_t, int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t, const Params*) override {}
  bool isDjbzEmpty() override { return false; }
  void encodeDjbz(Orvane::Storage* s) override { write(s); }
  AutoPtr<Chunk> encodeDjbzChunk() override { return AutoPtr<Chunk>(); }
  uint32_t getPageCount() const override { return 1; }
  bool isSjbzEmpty(uint32_t) override { return false; }
  void encodeSjbz(uint32_t, Orvane::Storage* s) override { write(s); }
  AutoPtr<Chunk> encodeSjbzChunk(uint32_t) override { return AutoPtr<Chunk>(); }
  bool isFGbzEmpty(uint32_t) override { return false; }
  void encodeFGbz(uint32_t, Orvane::Storage* s) override { write(s); }
  AutoPtr<Chunk> encodeFGbzChunk(uint32_t) override { return AutoPtr<Chunk>(); }

 private:
  void write(Orvane::Storage* s) {
    if (++calls == 1) {
      s->writeBytes("half", 4);
      ORV_THROW("FailsOnce", Orvane::errOutOfMemory, "injected failure");
    }
    s->writeBytes("later", 5);
  }
};

}  // namespace

// Each lazy chunk kind keeps its first failure: later requests throw it again without asking the
// encoder, which the chunk let go of.
TEST(LazyChunks, AFailedEncoderCallIsKeptAndRethrown) {
  struct Case {
    const char* what;
    Chunk* (*make)(JB2Encoder*);
  };
  const Case cases[] = {
      {"Djbz", [](JB2Encoder* e) -> Chunk* { return new _Orv_Internal_NS_::ChunkDjbz(e, id("Djbz")); }},
      {"Sjbz", [](JB2Encoder* e) -> Chunk* { return new _Orv_Internal_NS_::ChunkSjbz(e, id("Sjbz"), 0); }},
      {"FGbz", [](JB2Encoder* e) -> Chunk* { return new _Orv_Internal_NS_::ChunkFGbz(e, id("FGbz"), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool destroyed = false;
    FailsOnce* encoder = new FailsOnce;
    encoder->destroyed = &destroyed;
    AutoPtr<JB2Encoder> held(encoder);
    AutoPtr<Chunk> chunk(c.make(encoder));
    EXPECT_EQ(encoder->getRefCount(), 2);
    held.assign(nullptr);  // the chunk alone keeps the encoder alive
    EXPECT_FALSE(destroyed);
    EXPECT_FALSE(chunk->hasData());
    expectError([&] { chunk->getData(); }, Orvane::errOutOfMemory, "injected failure");
    EXPECT_TRUE(destroyed) << "the failed chunk still holds its encoder";
    for (int again = 0; again < 2; ++again) {
      expectError([&] { chunk->getData(); }, Orvane::errOutOfMemory, "injected failure");
      expectError([&] { static_cast<_Orv_Internal_NS_::ChunkBase*>(chunk.get())->encodeData(); }, Orvane::errOutOfMemory,
                  "injected failure");
    }
    EXPECT_FALSE(chunk->hasData());
  }
}

// The encoder double is asked once and its later answer never becomes the payload.
TEST(LazyChunks, AFailedChunkNeverTakesALaterAnswer) {
  AutoPtr<FailsOnce> encoder(new FailsOnce);
  AutoPtr<Chunk> failed(new _Orv_Internal_NS_::ChunkSjbz(encoder.get(), id("Sjbz"), 0));
  EXPECT_THROW(failed->getData(), Orvane::Exception);
  EXPECT_THROW(failed->getData(), Orvane::Exception);
  EXPECT_EQ(encoder->calls, 1);
  // A second chunk over the same encoder asks it on its own account and gets its answer.
  AutoPtr<Chunk> next(new _Orv_Internal_NS_::ChunkSjbz(encoder.get(), id("Sjbz"), 0));
  EXPECT_EQ(payloadOf(next.get()), "later");
  EXPECT_EQ(encoder->calls, 2);
  EXPECT_EQ(encoder->getRefCount(), 1) << "the failed and the coded chunk both let go of the encoder";
}

TEST(LazyChunks, LeafBehaviour) {
  AutoPtr<FailsOnce> encoder(new FailsOnce);
  encoder->calls = 1;  // answers at once
  AutoPtr<_Orv_Internal_NS_::ChunkBase> sjbz(new _Orv_Internal_NS_::ChunkSjbz(encoder.get(), id("JB2p"), 0));
  AutoPtr<_Orv_Internal_NS_::ChunkBase> fgbz(new _Orv_Internal_NS_::ChunkFGbz(encoder.get(), id("FGbz"), 0));
  AutoPtr<_Orv_Internal_NS_::ChunkBase> djbz(new _Orv_Internal_NS_::ChunkDjbz(encoder.get(), id("JB2d")));
  EXPECT_TRUE(dynamic_cast<Orvane::DjVu::ChunkEncoded*>(sjbz.get()));
  EXPECT_FALSE(dynamic_cast<Orvane::DjVu::ChunkEncoded*>(fgbz.get()));
  EXPECT_FALSE(dynamic_cast<Orvane::DjVu::ChunkEncoded*>(djbz.get()));
  EXPECT_EQ(std::string(sjbz->getId().c_str()), "JB2p");
  EXPECT_EQ(std::string(djbz->getId().c_str()), "JB2d");

  const char* kNotCollection = "Not a collection chunk!";
  expectError([&] { sjbz->getChildren(); }, Orvane::errOperationFailed, kNotCollection);
  expectError([&] { static_cast<const Chunk*>(sjbz.get())->getChildren(); }, Orvane::errOperationFailed, kNotCollection);
  expectError([&] { sjbz->find(id("Sjbz"), id("JB2p"), -1, false); }, Orvane::errOperationFailed, kNotCollection);
  expectError([&] { sjbz->find(id("Sjbz"), -1, false); }, Orvane::errOperationFailed, kNotCollection);
  expectError([&] { sjbz->setSecurityProvider(nullptr); }, Orvane::errOperationFailed,
              "Only collection chunk can have SecurityProvider!");
  EXPECT_EQ(sjbz->getSecurityProvider(), nullptr);
  EXPECT_EQ(sjbz->resolve(), sjbz.get());
  EXPECT_FALSE(sjbz->isCollection());
  EXPECT_FALSE(sjbz->isRedirector());
  EXPECT_TRUE(sjbz->getComponentName().isEmpty());

  // A page holding a pending chunk is not complete; walking and compacting do not code it.
  AutoPtr<Orvane::DjVu::ChunkCollection> page = Orvane::DjVu::ChunkCollection::create(id("DJVU"));
  page->getChildren().add(AutoPtr<Chunk>(sjbz.get()));
  EXPECT_FALSE(page->hasData());
  EXPECT_EQ(page->find(id("Sjbz"), id("JB2p"), -1, true), -1);
  int seen = 0;
  auto count = [](void* user, Chunk*) { return ++*static_cast<int*>(user); };
  EXPECT_EQ(sjbz->visit(count, &seen), 1);
  EXPECT_EQ(sjbz->visit(nullptr, nullptr), 0);
  sjbz->compact();
  EXPECT_FALSE(sjbz->hasData());
  EXPECT_EQ(encoder->calls, 1);

  // The first getData codes; the second returns the same payload without asking again.
  Orvane::DjVu::Data* first = sjbz->getData();
  ASSERT_TRUE(first);
  EXPECT_EQ(sjbz->getData(), first);
  sjbz->encodeData();
  EXPECT_EQ(sjbz->getData(), first);
  EXPECT_EQ(encoder->calls, 2);
  EXPECT_EQ(payloadOf(sjbz.get()), "later");
  EXPECT_TRUE(page->hasData());
  EXPECT_EQ(page->find(id("Sjbz"), id("JB2p"), -1, true), 0);

  // A dictionary released without coding stays without payload for good.
  djbz->releaseEncoder();
  EXPECT_EQ(djbz->getData(), nullptr);
  EXPECT_FALSE(djbz->hasData());
  EXPECT_EQ(encoder->calls, 2);
  EXPECT_EQ(encoder->getRefCount(), 2) << "only the test and the pending FGbz chunk hold the encoder";
}

namespace {

// A colour image for a mask: ink left of the middle red, right of it blue, on white.
std::vector<uint8_t> twoColours(const Mask& m) {
  std::vector<uint8_t> rgb(size_t(m.width) * size_t(m.height) * 3, 255);
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      uint8_t* p = &rgb[(size_t(y) * size_t(m.width) + size_t(x)) * 3];
      const bool left = x < m.width / 2;
      p[0] = left ? 200 : 20;
      p[1] = 30;
      p[2] = left ? 40 : 210;
    }
  return rgb;
}

}  // namespace

// A dictionary group coded through its lazy chunks after the caller let go of the encoder: the
// dictionary first, then the pages in any order; ddjvu decodes every page exactly with its colours.
TEST(LazyChunks, GroupDecodesThroughLazyChunks) {
  const std::vector<Mask> pages = pagesSharingGlyphs(2, 240, 80, 16, 6, 3);
  const std::vector<uint8_t> rgb = twoColours(pages[1]);
  JB2Encoder::Params params;
  params.qualityPolicy = 0;
  AutoPtr<JB2Encoder> encoder = JB2Encoder::create(&params);
  for (size_t p = 0; p < pages.size(); ++p) {
    const std::vector<uint8_t> packed = pages[p].packed();
    encoder->addPage(packed.data(), pages[p].stride(), 1, pages[p].width, pages[p].height, p == 1 ? rgb.data() : nullptr,
                     pages[p].width * 3, 0, nullptr);
  }
  AutoPtr<_Orv_Internal_NS_::ChunkBase> djbz(new _Orv_Internal_NS_::ChunkDjbz(encoder.get(), id("Djbz")));
  AutoPtr<_Orv_Internal_NS_::ChunkBase> sjbz0(new _Orv_Internal_NS_::ChunkSjbz(encoder.get(), id("Sjbz"), 0));
  AutoPtr<_Orv_Internal_NS_::ChunkBase> sjbz1(new _Orv_Internal_NS_::ChunkSjbz(encoder.get(), id("Sjbz"), 1));
  AutoPtr<_Orv_Internal_NS_::ChunkBase> fgbz1(new _Orv_Internal_NS_::ChunkFGbz(encoder.get(), id("FGbz"), 1));
  EXPECT_EQ(encoder->getRefCount(), 5);
  Orvane::DjVu::JB2::JB2Encoder* raw = encoder.get();
  encoder.assign(nullptr);
  EXPECT_FALSE(sjbz0->hasData());

  djbz->encodeData();  // the shared dictionary decides the classification
  EXPECT_TRUE(djbz->hasData());
  EXPECT_FALSE(sjbz1->hasData());
  EXPECT_EQ(raw->getRefCount(), 3);
  const std::string sjbz1Bytes = payloadOf(sjbz1.get());
  EXPECT_TRUE(sjbz1->hasData());
  const std::string fgbz1Bytes = payloadOf(fgbz1.get());
  const std::string sjbz0Bytes = payloadOf(sjbz0.get());  // the last release frees the encoder
  for (_Orv_Internal_NS_::ChunkBase* c : {djbz.get(), sjbz0.get(), sjbz1.get(), fgbz1.get()}) {
    auto* data = dynamic_cast<Orvane::DjVu::MemoryData*>(c->getData());
    ASSERT_TRUE(data);
    EXPECT_GT(data->getSize(), 0u);
    EXPECT_EQ(data->getArray().getCapacity(), data->getSize()) << c->getId().c_str() << " payload not trimmed";
  }

  TempDir dir;
  writeFile(dir.file("dict.djbz"), form("DJVI", chunk("Djbz", payloadOf(djbz.get()))));
  const std::string incl = chunk("INCL", "dict.djbz");
  const std::string p0 = dir.file("p0.djvu"), p1 = dir.file("p1.djvu");
  writeFile(p0, form("DJVU", infoChunk(pages[0].width, pages[0].height) + incl + chunk("Sjbz", sjbz0Bytes)));
  writeFile(p1, form("DJVU", infoChunk(pages[1].width, pages[1].height) + incl + chunk("Sjbz", sjbz1Bytes) +
                                 chunk("FGbz", fgbz1Bytes)));
  EXPECT_EQ(countDifferences(ddjvuMask(p0), pages[0]), 0u);
  EXPECT_EQ(countDifferences(ddjvuMask(p1), pages[1]), 0u);
  EXPECT_EQ(wrongInkColours(p1, pages[1], rgb), 0u);
}
