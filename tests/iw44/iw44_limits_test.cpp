// Refused parameters, header limits, the end of the coefficients and the slice callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "chunkmanager/chunk.h"
#include "iw44_test_util.h"
#include "orv_error.h"
#include "orv_stream.h"

namespace {

using namespace iw44test;
using Orvane::DjVu::IW44::IW44Encoder;
namespace IW44 = Orvane::DjVu::IW44;

// The error code `f` throws, or 0 when it does not throw.
int32_t codeOf(const std::function<void()>& f) {
  // Only Orvane::Exception is caught; any other exception thrown by f escapes to gtest and fails
  // the test instead of reading as a code.
  try {
    f();
  } catch (const Orvane::Exception& e) {
    return e.getErrorCode();
  }
  // Reaching here means f returned normally, so 0 stands for "accepted" in the case tables below.
  return 0;
}

// The limit tests start from a foreground so that the cbcrDelay and chunk plan they set are
// checked as given; the case table tries a background with cbcrDelay 200 separately.
IW44Encoder::Params foreground() {
  IW44Encoder::Params p;
  p.intent = IW44::kIntentFG44;
  return p;
}

// Asked again and again, the encoder writes nothing and answers false.
void expectNothingMore(IW44Encoder& enc) {
  // Two rounds check that the finished state lasts: a call after a false answer must neither
  // restart the layer nor write anything.
  for (int again = 0; again < 2; ++again) {
    Chunk chunk;
    // bytes starts nonzero so the check below shows that encode wrote 0 into it, not that it left
    // it untouched.
    uint32_t bytes = 7;
    EXPECT_FALSE(encodeNext(enc, "FG44", &chunk, &bytes));
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(chunk.data.empty());
  }
}

// Entries are appended after any chunks p already plans; an empty list returns p unchanged.
IW44Encoder::Params withPlan(IW44Encoder::Params p, std::initializer_list<IW44Encoder::ChunkConfig> plan) {
  for (const IW44Encoder::ChunkConfig& c : plan) p.chunks.add(c);
  return p;
}

TEST(Iw44Limits, CreateRefusesWhatTheFormatCannotHold) {
  const Image img = photoLike(8, 8, 1);
  struct Case {
    const char* what;
    int width, height;
    std::function<void(IW44Encoder::Params&)> change;
    int32_t code;
  };
  auto none = [](IW44Encoder::Params&) {};
  // Builds a change that appends `entries` plan entries of `slices` slices each with no byte
  // limit; planOf(257, 1) is one entry past the 256 accepted.
  auto planOf = [](uint32_t entries, uint32_t slices) {
    return [=](IW44Encoder::Params& p) {
      for (uint32_t i = 0; i < entries; ++i) p.chunks.add({slices, 0});
    };
  };
  // Each refused value sits beside an accepted neighbour: 255 slices pass and 256 fail, 256
  // entries pass and 257 fail, sides of 65535 pass and 65536 fail, cbcrDelay 127 and 255 pass
  // while 128 and 254 fail.
  const Case cases[] = {
      {"an intent below 0", 8, 8, [](IW44Encoder::Params& p) { p.intent = -1; }, Orvane::errInvalidParam},
      {"an intent above 5", 8, 8, [](IW44Encoder::Params& p) { p.intent = 6; }, Orvane::errInvalidParam},
      {"width 0", 0, 8, none, Orvane::errInvalidParam},
      {"height 0", 8, 0, none, Orvane::errInvalidParam},
      {"width 65536", 65536, 8, none, Orvane::errInvalidParam},
      {"height 65536", 8, 65536, none, Orvane::errInvalidParam},
      {"quality 101", 8, 8, [](IW44Encoder::Params& p) { p.quality = 101; }, Orvane::errInvalidParam},
      {"chroma mode 3", 8, 8, [](IW44Encoder::Params& p) { p.cbcrMode = 3; }, Orvane::errInvalidParam},
      {"cbcrDelay 128", 8, 8, [](IW44Encoder::Params& p) { p.cbcrDelay = 128; }, Orvane::errInvalidParam},
      {"cbcrDelay 254", 8, 8, [](IW44Encoder::Params& p) { p.cbcrDelay = 254; }, Orvane::errInvalidParam},
      {"a chunk of 256 slices", 8, 8, planOf(1, 256), Orvane::errInvalidParam},
      {"a plan of 257 chunks", 8, 8, planOf(257, 1), Orvane::errInvalidParam},
      {"cbcrDelay 127", 8, 8, [](IW44Encoder::Params& p) { p.cbcrDelay = 127; }, 0},
      {"cbcrDelay 255 (automatic)", 8, 8, [](IW44Encoder::Params& p) { p.cbcrDelay = 255; }, 0},
      {"a background's own delay whatever was asked", 8, 8,
       [](IW44Encoder::Params& p) {
         p.intent = IW44::kIntentBG44;
         p.cbcrDelay = 200;
       },
       0},
      {"a chunk of 255 slices", 8, 8, planOf(1, 255), 0},
      {"a plan of 256 chunks", 8, 8, planOf(256, 1), 0},
      {"width and height 65535", 65535, 65535, none, 0},
  };
  for (const Case& c : cases) {
    // Every case starts from the same foreground and applies only its own change, so each expected
    // code comes from that one parameter.
    IW44Encoder::Params p = foreground();
    c.change(p);
    // Pixels are read only at the first chunk, so a large layer over a small buffer is fine here.
    const int stride = std::max(1, c.width) * 3;
    // Only what create throws is checked; the encoder it returns is dropped at once.
    EXPECT_EQ(codeOf([&] { IW44Encoder::create(img.pixels.data(), stride, 0, c.width, c.height, p); }),
              c.code)
        << c.what;
  }
}

TEST(Iw44Limits, EncodeRefusesAnEmptyChunkAndAnUnknownPhotometric) {
  const Image img = photoLike(8, 8, 1);
  Orvane::AutoPtr<Orvane::MemoryStorage> out = Orvane::MemoryStorage::create();
  // A single plan entry with neither a slice count nor a byte limit must be refused by encode and
  // by encodeChunk alike.
  auto empty = IW44Encoder::create(img.pixels.data(), img.stride(), 0, 8, 8, withPlan(foreground(), {{0, 0}}));
  EXPECT_EQ(codeOf([&] { empty->encode(out.get(), nullptr); }), Orvane::errInvalidParam);
  EXPECT_EQ(codeOf([&] { empty->encodeChunk(); }), Orvane::errInvalidParam);
  // Photometric 4 lies past the codes 0 to 3 the tests use; create accepts it and only encode
  // refuses it.
  auto odd = IW44Encoder::create(img.pixels.data(), img.stride(), 4, 8, 8, foreground());
  EXPECT_EQ(codeOf([&] { odd->encode(out.get(), nullptr); }), Orvane::errInvalidParam);
  auto fresh = IW44Encoder::create(img.pixels.data(), img.stride(), 0, 8, 8, foreground());
  // calculateMSE before any chunk is coded is an internal error, not an invalid parameter.
  EXPECT_EQ(codeOf([&] { fresh->calculateMSE(); }), Orvane::errInternalError);
}

// A plan longer than the coefficients: the chunk where they run out is the last one written, by
// encode into a stream and by encodeChunk as a leaf; after it both give nothing.
TEST(Iw44Limits, TheChunkWhereTheCoefficientsRunOutIsKept) {
  if (!requireTool("ddjvu")) return;
  TempDir dir;
  const Image grey = greyPattern(23, 9, 4);
  struct Case {
    const char* what;
    std::vector<uint32_t> plan;
    std::vector<uint32_t> slices;  // the chunks written
  };
  // This grey layer runs out of coefficients after 200 slices in all: an entry of 250 yields 200,
  // {100, 150, 10} yields 100 then the 100 left, and {120, 80, 5} ends at exactly 200, so its
  // 5-slice entry is never written.
  const Case cases[] = {
      {"one chunk past the end", {250}, {200}},
      {"the second of three chunks", {100, 150, 10}, {100, 100}},
      {"exactly at the end", {120, 80, 5}, {120, 80}},
  };
  // Both paths run every case, so encode and encodeChunk must stop at the same chunk.
  for (const bool asLeaves : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (asLeaves ? " through encodeChunk" : " through encode"));
      IW44Encoder::Params p = foreground();
      for (uint32_t s : c.plan) p.chunks.add({s, 0});
      auto enc = IW44Encoder::create(grey.pixels.data(), grey.stride(), 2, grey.width, grey.height, p);
      std::vector<Chunk> chunks;
      for (size_t i = 0; i < c.slices.size(); ++i) {
        Chunk chunk;
        if (asLeaves) {
          Orvane::AutoPtr<Orvane::DjVu::Chunk> leaf = enc->encodeChunk();
          ASSERT_TRUE(leaf) << "chunk " << i + 1;
          chunk = chunkOf(leaf.get());
          EXPECT_EQ(chunk.id, "FG44");
          // The leaf carries the foreground id; it is renamed BG44 so ddjvu shows the layer
          // without a mask.
          chunk.id = "BG44";
        } else {
          uint32_t bytes = 0;
          // encode answers true while more chunks follow, so only the last expected chunk may
          // answer false.
          EXPECT_EQ(encodeNext(*enc, "BG44", &chunk, &bytes), i + 1 < c.slices.size());
          EXPECT_EQ(bytes, chunk.data.size());
        }
        ASSERT_GT(chunk.data.size(), 2u);
        // data[1] holds the chunk's slice count, which the size check above guarantees exists.
        EXPECT_EQ(chunk.data[1], c.slices[i]);
        chunks.push_back(std::move(chunk));
      }
      if (asLeaves) {
        EXPECT_FALSE(enc->encodeChunk());
        EXPECT_FALSE(enc->encodeChunk());
      } else {
        expectNothingMore(*enc);
      }
      // The whole layer decodes (shown as a background) to the input.
      Image decoded;
      std::string error;
      ASSERT_TRUE(decodePage(dir, grey.width, grey.height, chunks, &decoded, "-format=pgm", &error)) << error;
      // Exact equality holds because every chunk together codes the layer to the end of its
      // coefficients.
      EXPECT_EQ(decoded.pixels, grey.pixels);
    }
  }
}

// answer is what every call to logSlice returns; calls counts slices across every encoder that
// shares the log; lastSlices keeps the slice argument of the latest call.
struct CallbackLog {
  int32_t answer = 0;
  uint32_t calls = 0;
  uint32_t lastSlices = 0;
};

// Has the sliceCallback signature and ignores the unnamed arguments; in these tests answer 0 lets
// the chunk go on, 1 closes it after the slice and 2 aborts the layer.
int32_t logSlice(IW44Encoder*, uint32_t, uint32_t slices, uint32_t, void* datum) {
  CallbackLog* log = static_cast<CallbackLog*>(datum);
  ++log->calls;
  log->lastSlices = slices;
  return log->answer;
}

// A colour layer whose chroma starts 127 slices late has 327 slices to code.
IW44Encoder::Params lateChroma() {
  IW44Encoder::Params p = foreground();
  p.cbcrDelay = 127;
  return p;
}

// Neither plan bounds the slices: byCallback has no entries and byBytes sets byte limits far above
// this layer, so only the 255-slice cap closes the first chunk and the second takes the 327 - 255
// = 72 left.
TEST(Iw44Limits, UnlimitedChunksCloseAt255SlicesAndDecode) {
  if (!requireTool("ddjvu") || !requireTool("djvudump")) return;
  TempDir dir;
  const Image img = photoLike(40, 30, 9);
  CallbackLog log;
  IW44Encoder::Params byCallback = lateChroma();
  byCallback.sliceCallback = logSlice;
  byCallback.callbackDatum = &log;
  IW44Encoder::Params byBytes = withPlan(lateChroma(), {{0, 1000000}, {0, 1000000}});
  for (const IW44Encoder::Params* p : {&byCallback, &byBytes}) {
    std::vector<Chunk> chunks = encodeImage(img, 0, *p);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].data[1], 255);
    EXPECT_EQ(chunks[1].data[1], 327 - 255);
    for (Chunk& ch : chunks) ch.id = "BG44";
    Image decoded;
    std::string error;
    ASSERT_TRUE(decodePage(dir, img.width, img.height, chunks, &decoded, "-format=ppm", &error)) << error;
    EXPECT_GT(psnr(img, decoded), 40.0);
  }
  // Only byCallback installs the callback, so 327 calls mean exactly one per slice of that single
  // encode.
  EXPECT_EQ(log.calls, 327u);
}

TEST(Iw44Limits, A257thChunkIsTooMany) {
  if (!requireTool("ddjvu")) return;
  TempDir dir;
  const Image img = photoLike(16, 16, 2);
  CallbackLog log;
  log.answer = 1;  // close every chunk after one slice
  IW44Encoder::Params p = lateChroma();
  p.sliceCallback = logSlice;
  p.callbackDatum = &log;
  auto enc = IW44Encoder::create(img.pixels.data(), img.stride(), 0, img.width, img.height, p);
  std::vector<Chunk> chunks;
  // 256 one-slice chunks stay within the 327 slices, so each succeeds and the 257th is refused for
  // its count, not for running out of slices.
  for (int i = 0; i < 256; ++i) {
    chunks.emplace_back();
    ASSERT_TRUE(encodeNext(*enc, "BG44", &chunks.back()));
  }
  Chunk chunk;
  EXPECT_EQ(codeOf([&] { encodeNext(*enc, "BG44", &chunk); }), Orvane::errTooMany);
  EXPECT_EQ(codeOf([&] { enc->encodeChunk(); }), Orvane::errTooMany);
  // All 256 serial numbers are readable.
  Image decoded;
  std::string error;
  EXPECT_TRUE(decodePage(dir, img.width, img.height, chunks, &decoded, "-format=ppm", &error)) << error;
}

TEST(Iw44Limits, AnAbortWritesNothingNowOrLater) {
  const Image img = photoLike(16, 16, 2);
  CallbackLog log;
  // Answer 2 at the very first slice aborts the layer before any chunk is written.
  log.answer = 2;
  IW44Encoder::Params p = foreground();
  p.sliceCallback = logSlice;
  p.callbackDatum = &log;
  auto enc = IW44Encoder::create(img.pixels.data(), img.stride(), 0, img.width, img.height, p);
  expectNothingMore(*enc);
  EXPECT_FALSE(enc->encodeChunk());
  // A single call shows the encoder stops asking after the abort and the later calls code no
  // slice.
  EXPECT_EQ(log.calls, 1u);
}

}  // namespace
