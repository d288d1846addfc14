// ZP coder: round trips over adaptive and context-free bits, the output buffer sizes, the end of
// the code, the decoder's end of stream and failures that must not escape a destructor.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "orv_error.h"
#include "orv_stream.h"
#include "zpcoder/zpcoder.h"
#include "../support/failing_storage.h"

using namespace Orvane;
using namespace Orvane::DjVu;
using OrvTest::FailingStorage;
using OrvTest::StalledStream;

namespace {

// One coded bit: adaptive in context `ctx` (0 to 3), or context-free when ctx is -1.
struct Bit {
  int ctx;
  bool value;
};

std::vector<uint8_t> encodeBits(const std::vector<Bit>& bits, uint32_t capacity, BitContext* finalCtx = nullptr) {
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  {
    ZPEncoder zp(capacity, out.get());
    BitContext ctx[4] = {};
    for (const Bit& b : bits) {
      if (b.ctx < 0) {
        zp.encodeSimple(b.value);
      } else {
        zp.encode(ctx[b.ctx], b.value);
      }
    }
    zp.flush();
    if (finalCtx) std::copy(ctx, ctx + 4, finalCtx);
  }
  const ByteArray& a = out->getArray();
  return std::vector<uint8_t>(a.begin(), a.end());
}

// Decodes the bits and checks them; returns the decoder's contexts.
void expectDecodes(const std::vector<uint8_t>& code, const std::vector<Bit>& bits, const BitContext* wantCtx) {
  AutoPtr<MemoryStorage> in = MemoryStorage::create(code.data(), code.size());
  ZPDecoder zp(in.get());
  BitContext ctx[4] = {};
  for (size_t i = 0; i < bits.size(); ++i) {
    const int got = bits[i].ctx < 0 ? zp.decodeSimple() : zp.decode(ctx[bits[i].ctx]);
    ASSERT_EQ(got, int(bits[i].value)) << "bit " << i << " of " << bits.size();
  }
  for (int c = 0; c < 4; ++c) EXPECT_EQ(ctx[c], wantCtx[c]) << "context " << c << " adapted differently";
}

std::vector<Bit> randomBits(uint32_t seed, size_t n, double pOne, bool mixSimple) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution one(pOne);
  std::vector<Bit> bits;
  for (size_t i = 0; i < n; ++i) {
    const int ctx = mixSimple && (rng() % 5 == 0) ? -1 : int(rng() % 4);
    bits.push_back({ctx, one(rng)});
  }
  return bits;
}

}  // namespace

TEST(ZpCoder, RoundTripsAndAdaptsContextsAsTheDecoder) {
  struct Case {
    const char* name;
    std::vector<Bit> bits;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing", {}});
  cases.push_back({"one MPS", {{0, false}}});
  cases.push_back({"one LPS", {{0, true}}});
  cases.push_back({"one context-free 1", {{-1, true}}});
  {
    // 10000 MPS bits in a fresh context, then 10000 random bits in the same context.
    std::vector<Bit> bits(10000, Bit{0, false});
    std::mt19937 rng(7);
    for (int i = 0; i < 10000; ++i) bits.push_back({0, bool(rng() & 1)});
    cases.push_back({"10000 MPS then 10000 random", bits});
  }
  cases.push_back({"skewed, mixed with context-free", randomBits(1, 50000, 0.02, true)});
  cases.push_back({"balanced, mixed with context-free", randomBits(2, 20000, 0.5, true)});
  cases.push_back({"mostly LPS", randomBits(3, 20000, 0.97, false)});
  // Short codes end while the start delay still runs; every length up to 64 bits.
  for (size_t n = 1; n <= 64; ++n) {
    cases.push_back({"short skewed", randomBits(100 + uint32_t(n), n, 0.1, true)});
    cases.push_back({"short all-ones context-free", std::vector<Bit>(n, Bit{-1, true})});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bits.size()) + " bits");
    BitContext ctx[4];
    const std::vector<uint8_t> code = encodeBits(c.bits, 16, ctx);
    expectDecodes(code, c.bits, ctx);
  }
}

TEST(ZpCoder, LongMpsRunCompressesToFewBytes) {
  // Pending runs resolved byte-wise must still give a short code for a near-certain context.
  const std::vector<Bit> bits(100000, Bit{0, false});
  BitContext ctx[4];
  const std::vector<uint8_t> code = encodeBits(bits, 16, ctx);
  EXPECT_LT(code.size(), 200u);
  expectDecodes(code, bits, ctx);
}

TEST(ZpCoder, BufferCapacityOneAndSixteenGiveTheSameBytes) {
  for (const auto& bits : {randomBits(11, 5000, 0.2, true), randomBits(12, 3, 0.5, true), std::vector<Bit>{}}) {
    EXPECT_EQ(encodeBits(bits, 1), encodeBits(bits, 16));
    EXPECT_EQ(encodeBits(bits, 0), encodeBits(bits, 16)) << "capacity 0 means 16";
  }
}

TEST(ZpCoder, EmptyCodeIsShortAndAccepted) {
  const std::vector<uint8_t> code = encodeBits({}, 16);
  EXPECT_LE(code.size(), 4u);
  AutoPtr<MemoryStorage> in = MemoryStorage::create(code.data(), code.size());
  ZPDecoder zp(in.get());
}

TEST(ZpCoder, FlushTwiceAndDestructionAddNothing) {
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  {
    ZPEncoder zp(16, out.get());
    BitContext c = 0;
    for (int i = 0; i < 1000; ++i) zp.encode(c, i % 3 == 0);
    zp.flush();
    const uint64_t size = out->getSize();
    zp.flush();
    zp.encode(c, true);  // after termination: dropped
    EXPECT_EQ(out->getSize(), size);
  }
  const uint64_t size = out->getSize();
  EXPECT_GT(size, 0u);
  // Destruction without flush writes the same code as flush.
  AutoPtr<MemoryStorage> out2 = MemoryStorage::create();
  {
    ZPEncoder zp(16, out2.get());
    BitContext c = 0;
    for (int i = 0; i < 1000; ++i) zp.encode(c, i % 3 == 0);
  }
  EXPECT_EQ(out2->getSize(), size);
}

TEST(ZpCoder, DecoderOverEmptyStreamFailsOnlyAfterTheEndDelay) {
  AutoPtr<MemoryStorage> in = MemoryStorage::create();
  ZPDecoder zp(in.get());
  int decoded = 0;
  try {
    for (; decoded < 100000; ++decoded) zp.decodeSimple();
    FAIL() << "decoding past the end never failed";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), errOperationFailed);
    EXPECT_NE(std::string(e.what()).find("preload failed."), std::string::npos) << e.what();
  }
  // 24 padding bytes of which 4 were preloaded at construction: about 20 bytes of bits.
  EXPECT_GE(decoded, 20 * 8 - 16);
  EXPECT_LE(decoded, 24 * 8);
}

TEST(ZpCoder, Failures) {
  try {
    ZPEncoder zp(16, nullptr);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), errOperationFailed);
    EXPECT_NE(std::string(e.what()).find("no stream"), std::string::npos);
  }
  try {
    ZPDecoder zp(nullptr);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), errOperationFailed);
    EXPECT_NE(std::string(e.what()).find("no stream"), std::string::npos);
  }
  AutoPtr<StalledStream> stalled(new StalledStream);
  try {
    ZPDecoder zp(stalled.get());
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), errReadFailed);
    EXPECT_NE(std::string(e.what()).find("ZPCoder: read error."), std::string::npos);
  }
}

TEST(ZpCoder, WriteFailureReachesFlushButNeverTheDestructor) {
  AutoPtr<FailingStorage> failing(new FailingStorage);
  {
    ZPEncoder zp(16, failing.get());
    BitContext c = 0;
    for (int i = 0; i < 100; ++i) zp.encode(c, i & 1);
    EXPECT_THROW(zp.flush(), Exception);
    EXPECT_NO_THROW(zp.flush()) << "the failed bytes are not written again";
  }
  const int afterFlush = failing->writes;
  {
    // Unflushed, with full buffers to write on the way out: destroyed without terminating.
    ZPEncoder zp(1, failing.get());
    BitContext c = 0;
    // A full buffer is written as it fills: that failure reaches the caller.
    EXPECT_THROW(
        for (int i = 0; i < 100; ++i) zp.encode(c, i & 1), Exception);
    EXPECT_GT(failing->writes, afterFlush);
  }
  {
    ZPEncoder zp(16, failing.get());
    zp.encodeSimple(true);
  }
  SUCCEED();
}
