// Damaged BZZ streams end in the decoder's errors, never in a crash, a hang or an access outside
// a buffer (this runs under AddressSanitizer in the sanitizer tree).
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "blocksortcoder/bzz.h"
#include "blocksortcoder/bzz_symbols.h"
#include "bzz_test_util.h"

using namespace Orvane;
using namespace Orvane::DjVu;
namespace bzz = Orvane::DjVu::_Orv_Internal_NS_bzz;

namespace {

// Decoding stops after this many bytes: enough for every stream here, and a bound on hostile ones.
constexpr size_t kDecodeCap = 8 << 20;

// A stream written block by block with the real block coder, so that single fields can be wrong.
Bytes craft(const std::function<void(ZPEncoder&, BitContext*)>& blocks) {
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  {
    ZPEncoder zp(16, out.get());
    BitContext ctx[bzz::kContextCount] = {};
    blocks(zp, ctx);
    for (uint32_t i = 0; i < bzz::kBlockSizeBits; ++i) zp.encodeSimple(false);
    zp.flush();
  }
  const ByteArray& a = out->getArray();
  return Bytes(a.begin(), a.end());
}

void encodeSize(ZPEncoder& zp, uint32_t n) {
  for (uint32_t i = bzz::kBlockSizeBits; i-- > 0;) zp.encodeSimple((n >> i) & 1);
}

// Result of decoding: "ok" or the exception's text; anything but an Orvane::Exception fails.
std::string decodeOutcome(const Bytes& code) {
  try {
    bzzDecompressCapped(code, kDecodeCap);
    return "ok";
  } catch (const Exception& e) {
    return e.what();
  }
}

}  // namespace

TEST(BzzCorrupt, CraftedBlocksGiveTheirErrors) {
  const Bytes banana{'b', 'a', 'n', 'a', 'n', 'a'};
  Bytes sorted{'b', 'a', 'n', 'a', 'n', 'a', 0};
  const uint32_t marker = CompressStream::BlockSort(sorted.data(), uint32_t(sorted.size())).run();
  ASSERT_NE(marker, 1u);
  struct Case {
    const char* name;
    std::function<void(ZPEncoder&, BitContext*)> blocks;
    const char* error;
  };
  const Case cases[] = {
      {"the transform itself decodes",
       [&](ZPEncoder& zp, BitContext* ctx) { bzz::encodeBlock(zp, ctx, sorted.data(), 7, marker); }, nullptr},
      {"block size 0x400001",
       [](ZPEncoder& zp, BitContext*) {
         encodeSize(zp, bzz::kMaxDecodeBlock + 1);
         for (int i = 0; i < 64; ++i) zp.encodeSimple(false);
       },
       "Stream corrupt"},
      {"block size 0xFFFFFF",
       [](ZPEncoder& zp, BitContext*) { encodeSize(zp, 0xFFFFFF); }, "Stream corrupt"},
      {"no marker",
       [&](ZPEncoder& zp, BitContext* ctx) { bzz::encodeBlock(zp, ctx, sorted.data(), 7, 7); }, "Stream corrupt"},
      {"marker in row 0, the marker suffix's own row",
       [&](ZPEncoder& zp, BitContext* ctx) { bzz::encodeBlock(zp, ctx, sorted.data(), 7, 0); }, "Stream corrupt"},
      {"marker in another row",
       [&](ZPEncoder& zp, BitContext* ctx) { bzz::encodeBlock(zp, ctx, sorted.data(), 7, 1); }, "Stream corrupt"},
      {"a valid block, then one without marker",
       [&](ZPEncoder& zp, BitContext* ctx) {
         bzz::encodeBlock(zp, ctx, sorted.data(), 7, marker);
         bzz::encodeBlock(zp, ctx, sorted.data(), 7, 7);
       },
       "Stream corrupt"},
      {"the stream ends inside a block",
       [](ZPEncoder& zp, BitContext*) { encodeSize(zp, 1000); }, "Error 26: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes code = craft(c.blocks);
    const std::string outcome = decodeOutcome(code);
    if (!c.error) {
      EXPECT_EQ(outcome, "ok");
      EXPECT_TRUE(bzzDecompress(code) == banana);
    } else {
      EXPECT_NE(outcome.find(c.error), std::string::npos) << outcome;
    }
  }
}

TEST(BzzCorrupt, EveryTruncationEndsInAnErrorOrAPrefix) {
  const Bytes inputs[] = {textBytes(3000), randomBytes(500), Bytes(2000, 'a'), Bytes{'x'}};
  for (const Bytes& input : inputs) {
    const Bytes code = bzzCompress(input);
    SCOPED_TRACE(std::to_string(input.size()) + " input bytes, " + std::to_string(code.size()) + " coded");
    for (size_t len = 0; len < code.size(); ++len) {
      const Bytes cut(code.begin(), code.begin() + long(len));
      std::string outcome = "ok";
      Bytes out;
      try {
        out = bzzDecompress(cut);
      } catch (const Exception& e) {
        outcome = e.what();
      }
      // The ZP code reads missing bytes as 0xFF: a stream cut within its first bytes reads as the
      // empty stream (an empty input codes to no bytes at all). Whatever decodes is a prefix.
      if (outcome == "ok") {
        EXPECT_TRUE(out.size() <= input.size() && std::equal(out.begin(), out.end(), input.begin()))
            << "cut at " << len << " decoded to " << out.size() << " other bytes";
      }
    }
  }
}

TEST(BzzCorrupt, SeededMutationsNeverCrash) {
  const Bytes streams[] = {bzzCompress(textBytes(20000)), bzzCompress(randomBytes(3000)),
                           bzzCompress(periodic(5000, "abc")), bzzCompress(textBytes(200000, 3))};
  std::mt19937 rng(20240601);
  int failures = 0, runs = 0;
  for (const Bytes& original : streams) {
    for (int i = 0; i < 400; ++i) {
      Bytes code = original;
      const int edits = 1 + int(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        const size_t at = rng() % code.size();
        switch (rng() % 3) {
          case 0: code[at] ^= uint8_t(1u << (rng() % 8)); break;
          case 1: code[at] = uint8_t(rng()); break;
          default: code.resize(at + 1); break;
        }
      }
      ++runs;
      if (decodeOutcome(code) != "ok") ++failures;
    }
  }
  // Most mutations are detected; every one ended without a crash.
  EXPECT_GT(failures, runs / 2);
}
