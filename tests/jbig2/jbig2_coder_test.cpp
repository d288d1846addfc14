// The JBIG2 arithmetic coders against a reference MQ decoder, and the encoder's segments read back by a
// small segment-header parser.
#include <gtest/gtest.h>

#include <cstring>

#include "../djvu_test_util.h"
#include "jb2/jb2_classify.h"
#include "jbig2/jbig2_coder.h"
#include "jbig2/jbig2_encoder.h"
#include "jbig2_test_util.h"
#include "orv_error.h"
#include "orv_stream.h"

using namespace Orvane::DjVu;
using namespace Orvane::DjVu::JBIG2;
using namespace jb2test;
using Orvane::AutoPtr;
using Orvane::ByteArray;
using orv_test::expectError;

namespace {

// The MQ decoder of T.88 E.3 (software conventions), over the encoder's bytes.
class MQDecoder {
 public:
  // INITDEC: the first byte goes to bits 16 to 23 of C, BYTEIN adds the next one, and the shift by
  // 7 with CT reduced by 7 aligns C so that decoding starts with A at 0x8000.
  explicit MQDecoder(const ByteArray& data) : data_(data) {
    c_ = uint32_t(byteAt(0)) << 16;
    byteIn();
    c_ <<= 7;
    ct_ -= 7;
    a_ = 0x8000;
  }

  // DECODE: cx keeps the state index in its low 7 bits and the MPS sense in bit 7, and it is
  // updated in place, so the caller's context array moves through the same states as the
  // encoder's.
  int decode(uint8_t& cx) {
    const MQState& s = kMQStateTable.states[cx & 0x7F];
    const uint32_t qe = s.qe;
    const int mps = cx >> 7;
    int d;
    a_ -= qe;
    // C below Qe: the LPS sub-interval was taken, with a conditional exchange when the remaining A
    // is smaller than Qe, and A becomes Qe before renormalisation.
    if ((c_ >> 16) < qe) {
      if (a_ < qe) {
        d = mps;
        cx ^= s.mpsXor;
      } else {
        d = 1 - mps;
        cx ^= s.lpsXor;
      }
      a_ = qe;
    } else {
      c_ -= qe << 16;
      // A still at or above 0x8000 means no renormalisation and no state change: the MPS is
      // returned at once.
      if (a_ & 0x8000) return mps;
      if (a_ < qe) {
        d = 1 - mps;
        cx ^= s.lpsXor;
      } else {
        d = mps;
        cx ^= s.mpsXor;
      }
    }
    // RENORMD: A and C are doubled until the top bit of A is set, and a new byte is read whenever
    // CT runs out.
    do {
      if (ct_ == 0) byteIn();
      a_ <<= 1;
      c_ <<= 1;
      --ct_;
    } while (!(a_ & 0x8000));
    return d;
  }

  // The integer decoding procedure of T.88 A.2; OOB gives INT64_MIN.
  int64_t decodeInteger(uint8_t* cx) {
    // prev is the path of bits read so far, starting at 1. Below 256 each bit is shifted in; from
    // 256 on, only the low 8 bits are kept and bit 8 is set, so the context index stays within
    // 256..511 for the long value fields.
    uint32_t prev = 1;
    auto bit = [&] {
      const int d = decode(cx[prev]);
      prev = prev < 256 ? (prev << 1) | uint32_t(d) : (((prev << 1) | uint32_t(d)) & 511) | 256;
      return d;
    };
    const int s = bit();
    // The prefix is k one-bits closed by a zero (or five ones), and it picks the field width and
    // the offset; for example 20 is prefix 1 1 0, then six zero bits, plus offset 20.
    static const int kBits[] = {2, 4, 6, 8, 12, 32};
    static const int64_t kOffsets[] = {0, 4, 20, 84, 340, 4436};
    int k = 0;
    while (k < 5 && bit()) ++k;
    int64_t v = 0;
    for (int i = 0; i < kBits[k]; ++i) v = (v << 1) | bit();
    v += kOffsets[k];
    // A negative sign with magnitude zero is the out-of-band code, which is distinct from every
    // integer.
    if (s && v == 0) return INT64_MIN;
    return s ? -v : v;
  }

  // IAID: codeLength bits, each coded in the context of the path read so far; subtracting 1 <<
  // codeLength removes the leading 1. With codeLength 2 and bits 1 0, prev goes 1, 3, 6, and 6 - 4
  // gives id 2.
  uint32_t decodeSymbolId(uint8_t* cx, uint32_t codeLength) {
    uint32_t prev = 1;
    for (uint32_t i = 0; i < codeLength; ++i) prev = (prev << 1) | uint32_t(decode(cx[prev]));
    return prev - (1u << codeLength);
  }

 private:
  // Reads past the end give 0xFF, so byteIn treats the end of the data like a marker and from then
  // on feeds 1-bits.
  uint8_t byteAt(size_t i) const { return i < data_.getSize() ? data_[uint32_t(i)] : 0xFF; }
  // BYTEIN: after 0xFF, a next byte above 0x8F is a marker, so C gets 0xFF00 and BP does not move.
  // Any other byte after 0xFF is a stuffed byte that carries only 7 bits and is therefore shifted
  // by 9.
  void byteIn() {
    if (byteAt(bp_) == 0xFF) {
      if (byteAt(bp_ + 1) > 0x8F) {
        c_ += 0xFF00;
        ct_ = 8;
      } else {
        ++bp_;
        c_ += uint32_t(byteAt(bp_)) << 9;
        ct_ = 7;
      }
    } else {
      ++bp_;
      c_ += uint32_t(byteAt(bp_)) << 8;
      ct_ = 8;
    }
  }

  // A reference to the caller's array: the decoder must not outlive the ByteArray it was built
  // over.
  const ByteArray& data_;
  size_t bp_ = 0;
  uint32_t a_ = 0, c_ = 0;
  int32_t ct_ = 0;
};

// Each byte is written as two uppercase hex digits followed by a space; for example FF AC becomes
// "FF AC ".
std::string hex(const ByteArray& a) {
  std::string s;
  char buf[4];
  for (uint8_t b : a) {
    std::snprintf(buf, sizeof(buf), "%02X ", b);
    s += buf;
  }
  return s;
}

// Every 0xFF in the data is followed by a byte below 0x90, except the closing marker FF AC.
void expectStuffedAndMarked(const ByteArray& data) {
  // The scan stops before the last two bytes, so the marker's AC is not held to the below-0x90
  // rule.
  ASSERT_GE(data.getSize(), 2u);
  EXPECT_EQ(data[data.getSize() - 2], 0xFF);
  EXPECT_EQ(data[data.getSize() - 1], 0xAC);
  for (uint32_t i = 0; i + 2 < data.getSize(); ++i) {
    if (data[i] == 0xFF) {
      EXPECT_LT(data[i + 1], 0x90) << "at " << i;
    }
  }
}

}  // namespace

// With no symbols coded, the flush still writes its bytes and the FF AC marker; a second flush and
// a destructor without any flush both give the same four bytes.
TEST(Jbig2Coder, FlushOfNothing) {
  ByteArray out;
  {
    MQEncoder mq(out);
    mq.flush();
    mq.flush();  // a second flush writes nothing
  }
  EXPECT_EQ(hex(out), "FF 7F FF AC ");
  ByteArray released;
  { MQEncoder mq(released); }  // released without a flush: flushed then
  EXPECT_EQ(hex(released), "FF 7F FF AC ");
}

// Skewed random bits in a few contexts give long MPS runs (carries, 0xFF bytes and their stuffed
// successors) and LPS switches; a carry mishandled in BYTEOUT or a B wider than a byte breaks the
// reference decoding or the stuffing.
TEST(Jbig2Coder, MQRoundTrip) {
  // The seed sets both the number of contexts (1 to 7) and the skew (2, 42, 82, 122 or 162), so
  // the 100 runs mix contexts and probabilities.
  for (uint64_t seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Random rnd(seed);
    const int contexts = 1 + int(seed % 7);
    const int skew = 2 + int(seed % 5) * 40;  // LPS about one in skew
    std::vector<uint8_t> bits(20000);
    std::vector<uint8_t> which(bits.size());
    for (size_t i = 0; i < bits.size(); ++i) {
      which[i] = uint8_t(rnd.below(contexts));
      // Bits in odd contexts are inverted, so neighbouring contexts settle on different MPS
      // values.
      bits[i] = uint8_t((rnd.below(skew) == 0) ^ (which[i] & 1));
    }
    ByteArray out;
    // The encoder's context states are kept so they can be compared at the end: matching final
    // states also catch a divergence in the state tables that has not yet produced a wrong bit.
    uint8_t enc[8] = {};
    {
      MQEncoder mq(out);
      for (size_t i = 0; i < bits.size(); ++i) mq.encode(enc[which[i]], bits[i]);
      mq.flush();
    }
    expectStuffedAndMarked(out);
    MQDecoder dec(out);
    uint8_t ctx[8] = {};
    size_t wrong = 0;
    for (size_t i = 0; i < bits.size(); ++i) wrong += dec.decode(ctx[which[i]]) != bits[i];
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(std::memcmp(enc, ctx, sizeof(ctx)), 0);
  }
}

TEST(Jbig2Coder, IntegerBitsAndContexts) {
  // Each value's bits with the contexts they use, repeated so that a wrong context shows as a wrong
  // state at the next use. V = 3: sign 0, prefix 0, bits 1 1; V = 4: prefix 1 0, bits 0 0 0 0;
  // V = -1: sign 1, prefix 0, bits 0 1; OOB: sign 1, then 0 0 0 in contexts 1, 3, 6, 12.
  struct Bit {
    uint32_t context;
    int bit;
  };
  const std::vector<Bit> three = {{1, 0}, {2, 0}, {4, 1}, {9, 1}};
  const std::vector<Bit> four = {{1, 0}, {2, 1}, {5, 0}, {10, 0}, {20, 0}, {40, 0}, {80, 0}};
  const std::vector<Bit> minusOne = {{1, 1}, {3, 0}, {6, 0}, {12, 1}};
  const std::vector<Bit> oob = {{1, 1}, {3, 0}, {6, 0}, {12, 0}};
  ByteArray out;
  {
    MQEncoder mq(out);
    uint8_t cx[kIntegerContexts] = {};
    // Thirty rounds move each context well through the state table, so a bit coded in a wrong
    // context shows as a decoding mismatch.
    for (int k = 0; k < 30; ++k) {
      encodeInteger(mq, cx, 3);
      encodeInteger(mq, cx, 4);
      encodeInteger(mq, cx, -1);
      encodeOOB(mq, cx);
    }
  }
  MQDecoder dec(out);
  uint8_t cx[kIntegerContexts] = {};
  for (int k = 0; k < 30; ++k) {
    for (const std::vector<Bit>* value : {&three, &four, &minusOne, &oob}) {
      // The reference decoder reads each expected bit in its expected context; ASSERT stops at the
      // first mismatch, and the message names the round and the context.
      for (const Bit& b : *value) ASSERT_EQ(dec.decode(cx[b.context]), b.bit) << "repeat " << k << ", context " << b.context;
    }
  }
}

TEST(Jbig2Coder, IntegersAndSymbolIdsRoundTrip) {
  // Values at both sides of every prefix class, both signs, and OOB.
  std::vector<int64_t> values = {0, 1, 3, 4, 19, 20, 83, 84, 339, 340, 4435, 4436, 65535, 1000000, 4436 + int64_t(0xFFFFFFFF)};
  const size_t n = values.size();
  // Negation starts at index 1 so that zero is not negated, since a negative zero would be the OOB
  // code.
  for (size_t i = 1; i < n; ++i) values.push_back(-values[i]);
  values.push_back(INT64_MIN);  // OOB
  Random rnd(17);
  for (int k = 0; k < 2000; ++k) values.push_back(int64_t(rnd.below(5000)) - 2500);
  // With 37 symbols the id field is 6 bits, because 32 < 37 <= 64.
  const uint32_t codeLength = codeLengthFor(37);
  std::vector<uint32_t> ids;
  for (int k = 0; k < 500; ++k) ids.push_back(uint32_t(rnd.below(37)));
  ByteArray out;
  {
    MQEncoder mq(out);
    uint8_t cx[kIntegerContexts] = {};
    // 2 << codeLength entries cover every path index the id coder can use as a context.
    std::vector<uint8_t> idContexts(2u << codeLength, 0);
    for (int64_t v : values) {
      if (v == INT64_MIN) {
        encodeOOB(mq, cx);
      } else {
        encodeInteger(mq, cx, v);
      }
    }
    for (uint32_t id : ids) encodeSymbolId(mq, idContexts.data(), codeLength, id);
    mq.flush();
  }
  expectStuffedAndMarked(out);
  MQDecoder dec(out);
  uint8_t cx[kIntegerContexts] = {};
  std::vector<uint8_t> idContexts(2u << codeLength, 0);
  for (int64_t v : values) ASSERT_EQ(dec.decodeInteger(cx), v);
  for (uint32_t id : ids) ASSERT_EQ(dec.decodeSymbolId(idContexts.data(), codeLength), id);

  // One past either end of the codable range: encodeInteger must throw errInvalidParam instead of
  // writing bits.
  ByteArray unused;
  MQEncoder mq(unused);
  uint8_t spare[kIntegerContexts] = {};
  for (int64_t v : {4436 + int64_t(0xFFFFFFFF) + 1, -(4436 + int64_t(0xFFFFFFFF)) - 1}) {
    try {
      encodeInteger(mq, spare, v);
      ADD_FAILURE() << v << " was coded";
    } catch (const Orvane::Exception& e) {
      EXPECT_EQ(e.getErrorCode(), Orvane::errInvalidParam);
    }
  }
}

TEST(Jbig2Coder, CodeLength) {
  // The length is the number of bits needed for ids 0..n-1: 0 and 1 symbols need none, 5 symbols
  // need 3, and 257 need 9.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {256, 8}, {257, 9}, {65536, 16}};
  for (const auto& [symbols, length] : cases) EXPECT_EQ(codeLengthFor(symbols), length) << symbols << " symbols";
}

namespace {

// One segment of an embedded stream, read with the header rules of T.88 7.2 (short referred form).
struct Segment {
  uint32_t number = 0;
  uint8_t type = 0;
  bool retain = false;
  std::vector<uint32_t> referred;
  uint32_t page = 0;
  std::string data;
};

// Reads a segment header: a 4-byte number; a flags byte whose low 6 bits give the type and whose
// bit 0x40 selects a 4-byte page field; the referred-to byte; the referred numbers; the page; a
// 4-byte length; then that many data bytes. Runs until the string ends.
std::vector<Segment> parseSegments(const std::string& s) {
  std::vector<Segment> out;
  size_t at = 0;
  auto need = [&](size_t n) {
    // A cut-short stream throws with the offset reached, which fails the calling test.
    if (at + n > s.size()) throw std::runtime_error("segment stream cut at byte " + std::to_string(at));
  };
  auto be = [&](size_t n) {
    need(n);
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | uint8_t(s[at++]);
    return v;
  };
  while (at < s.size()) {
    Segment seg;
    seg.number = be(4);
    const uint32_t flags = be(1);
    seg.type = uint8_t(flags & 0x3F);
    const uint32_t referred = be(1);
    if ((referred >> 5) > 4) throw std::runtime_error("long referred-to form");
    seg.retain = referred & 1;
    const uint32_t count = referred >> 5;
    // Bit 0 is this segment's own retain flag. Bits 1 up to count must all be set; for example,
    // with two referred segments the middle bits must equal 3.
    if (((referred >> 1) & 0xF) != (1u << count) - 1) throw std::runtime_error("retain bits of the referred segments");
    // The width of each referred number depends on this segment's own number: 1 byte up to 256, 2
    // bytes up to 65536, and 4 bytes above that.
    const size_t size = seg.number <= 256 ? 1 : seg.number <= 65536 ? 2 : 4;
    for (uint32_t k = 0; k < count; ++k) seg.referred.push_back(be(size));
    seg.page = be((flags & 0x40) ? 4 : 1);
    const uint32_t length = be(4);
    need(length);
    seg.data = s.substr(at, length);
    at += length;
    out.push_back(seg);
  }
  return out;
}

// Segment type codes from T.88: symbol dictionary, immediate text region, page information.
constexpr uint8_t kDict = 0, kText = 6, kPageInfo = 48;

// "number:type@page[referred...]" for each segment, e.g. "1:48@1 2:0@1 3:6@1[0,2]".
std::string layout(const std::string& stream) {
  std::string s;
  for (const Segment& seg : parseSegments(stream)) {
    if (!s.empty()) s += ' ';
    s += std::to_string(seg.number) + ':' + std::to_string(seg.type) + '@' + std::to_string(seg.page);
    if (!seg.referred.empty()) {
      s += '[';
      for (size_t k = 0; k < seg.referred.size(); ++k) s += (k ? "," : "") + std::to_string(seg.referred[k]);
      s += ']';
    }
  }
  return s;
}

uint32_t be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

AutoPtr<JBIG2Encoder> encoderOf(const std::vector<Mask>& pages, const JB2::JB2Encoder::Params* params = nullptr) {
  AutoPtr<JBIG2Encoder> enc = JBIG2Encoder::create(params);
  for (const Mask& m : pages) {
    const std::vector<uint8_t> packed = m.packed();
    enc->addPage(packed.data(), m.stride(), 1, m.width, m.height, nullptr, 0, 0, nullptr);
  }
  return enc;
}

// The group's global segments, written through encodeDjbz into memory; pageOf writes one page's
// segments in the same way.
std::string globalsOf(JBIG2Encoder* enc) {
  AutoPtr<Orvane::MemoryStorage> st = Orvane::MemoryStorage::create();
  enc->encodeDjbz(st.get());
  return bytes(st->getArray());
}

std::string pageOf(JBIG2Encoder* enc, uint32_t i) {
  AutoPtr<Orvane::MemoryStorage> st = Orvane::MemoryStorage::create();
  enc->encodeSjbz(i, st.get());
  return bytes(st->getArray());
}

// Page 0: blocks A, B and a local C; page 1: A and B again (dictionary copies only); page 2: nothing;
// page 3: A and a local D.
std::vector<Mask> sharedGroup() {
  // Four copies of a blank 120 x 60 page. Page 1 repeats the 10 x 12 and 7 x 20 blocks of page 0
  // at other places, page 3 repeats only the 10 x 12 block, and each page that has a local shape
  // has its own size.
  std::vector<Mask> pages(4, Mask(120, 60));
  drawRect(pages[0], 5, 5, 10, 12);
  drawRect(pages[0], 30, 5, 7, 20);
  drawRect(pages[0], 60, 30, 40, 3);
  drawRect(pages[1], 50, 20, 10, 12);
  drawRect(pages[1], 80, 10, 7, 20);
  drawRect(pages[3], 5, 40, 10, 12);
  drawRect(pages[3], 70, 8, 3, 3);
  return pages;
}

}  // namespace

// The expected bytes are one segment header of 11 bytes followed by 19 bytes of page information,
// which jbig2dec reads as a blank 100 x 50 page.
TEST(Jbig2Coder, EmptyPageIsOnePageInformationSegment) {
  AutoPtr<JBIG2Encoder> enc = JBIG2Encoder::create();
  AutoPtr<Orvane::MemoryStorage> st = Orvane::MemoryStorage::create();
  enc->encodeEmptyPage(0, 100, 50, st.get());
  const std::string expected("\0\0\0\0\x30\x00\x01\0\0\0\x13"                        // header: number 0, type 48, page 1, 19 bytes
                             "\0\0\0\x64\0\0\0\x32\0\0\0\0\0\0\0\0\x40\0\0", 30);  // 100 x 50, no resolution
  EXPECT_EQ(bytes(st->getArray()), expected);
  EXPECT_EQ(countDifferences(jbig2test::jbig2decMask("", bytes(st->getArray())), Mask(100, 50)), 0u);
  AutoPtr<Orvane::MemoryStorage> other = Orvane::MemoryStorage::create();
  // Neither the file header nor the end-of-file writes any bytes, so the streams stay in the
  // embedded form that goes into chunks.
  enc->writeFileHeader(other.get());
  enc->writeEndOfFile(other.get());
  EXPECT_EQ(other->getSize(), 0u);
}

TEST(Jbig2Coder, SegmentLayoutOfAGroup) {
  AutoPtr<JBIG2Encoder> enc = encoderOf(sharedGroup());
  ASSERT_FALSE(enc->isDjbzEmpty());
  const std::string globals = globalsOf(enc.get());
  // The globals are a single retained symbol-dictionary segment, number 0, with page association
  // 0.
  EXPECT_EQ(layout(globals), "0:0@0");
  const std::vector<Segment> g = parseSegments(globals);
  EXPECT_TRUE(g[0].retain);
  // The 10 bytes compared below are the dictionary flags and template bytes, so the exported count
  // starts at offset 10 and the new count at 14.
  EXPECT_EQ(be32(g[0].data, 10), 2u);  // exported: A and B
  EXPECT_EQ(be32(g[0].data, 14), 2u);  // new
  EXPECT_EQ(g[0].data.substr(0, 10), std::string("\0\0\x03\xFF\xFD\xFF\x02\xFE\xFE\xFE", 10));
  // Page segments are numbered after the globals' segment 0: page information first, then the
  // page's own dictionary, then the text region, which refers to both dictionaries.
  EXPECT_EQ(layout(pageOf(enc.get(), 0)), "1:48@1 2:0@1 3:6@1[0,2]");
  EXPECT_EQ(layout(pageOf(enc.get(), 1)), "1:48@1 2:6@1[0]");  // only copies: no page dictionary
  EXPECT_EQ(layout(pageOf(enc.get(), 2)), "1:48@1");             // no shapes
  EXPECT_EQ(layout(pageOf(enc.get(), 3)), "1:48@1 2:0@1 3:6@1[0,2]");
  const std::vector<Segment> p0 = parseSegments(pageOf(enc.get(), 0));
  // The region information takes 17 bytes (width, height, x, y, flags), so the text-region flags
  // start at 17 and the instance count at 19.
  EXPECT_EQ(be32(p0[2].data, 0), 120u);  // region width and height: the page's
  EXPECT_EQ(be32(p0[2].data, 4), 60u);
  EXPECT_EQ(be32(p0[2].data, 19), 3u);  // instances: A, B and C
  EXPECT_EQ(p0[2].data.substr(16, 3), std::string("\0\0\x10", 3));

  // The group classified page by page has no dictionary: no globals, numbering from 0.
  AutoPtr<JBIG2Encoder> local = encoderOf(sharedGroup());
  EXPECT_FALSE(local->isSjbzEmpty(1));
  EXPECT_TRUE(local->isSjbzEmpty(2));
  EXPECT_EQ(globalsOf(local.get()), "");
  EXPECT_EQ(layout(pageOf(local.get(), 1)), "0:48@1 1:0@1 2:6@1[1]");
  EXPECT_EQ(layout(pageOf(local.get(), 2)), "0:48@1");
}

TEST(Jbig2Coder, GlobalsRepeatAndComeFirst) {
  AutoPtr<JBIG2Encoder> enc = encoderOf(sharedGroup());
  ASSERT_FALSE(enc->isDjbzEmpty());
  // The order is enforced: while the dictionary is non-empty, a page may not be written before the
  // globals. Once they are written, both the globals and the pages can be written again, in any
  // order, with the same bytes.
  expectError([&] { pageOf(enc.get(), 0); }, Orvane::errOperationFailed, "JBIG2Encoder : The global segments must be written before the pages.");
  const std::string first = globalsOf(enc.get());
  const std::string page = pageOf(enc.get(), 3);
  const std::string second = globalsOf(enc.get());
  EXPECT_EQ(first, second);
  EXPECT_EQ(pageOf(enc.get(), 3), page);
  AutoPtr<Orvane::MemoryStorage> st = Orvane::MemoryStorage::create();
  // encodeGlobalSegments gives the same bytes as encodeDjbz.
  enc->encodeGlobalSegments(st.get());
  EXPECT_EQ(bytes(st->getArray()), first);
  const std::vector<Mask> pages = sharedGroup();
  for (uint32_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "page " << i + 1);
    EXPECT_EQ(countDifferences(jbig2test::jbig2decMask(second, pageOf(enc.get(), i)), pages[i]), 0u);
  }
}

// Turning on sortShapes must not change a single byte of the globals or of any page, with or
// without a shared dictionary.
TEST(Jbig2Coder, SortShapesHasNoEffect) {
  const std::vector<Mask> pages = {textPage(400, 300, 3, 16, 10), textPage(400, 300, 4, 16, 10)};
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared dictionary" : "page by page");
    JB2::JB2Encoder::Params sorted;
    sorted.sortShapes = true;
    const jbig2test::Streams a = jbig2test::encodeGroup(pages, JB2::JB2Encoder::Params(), shared);
    const jbig2test::Streams b = jbig2test::encodeGroup(pages, sorted, shared);
    EXPECT_EQ(a.globals, b.globals);
    EXPECT_EQ(a.pages, b.pages);
  }
}

TEST(Jbig2Coder, Refusals) {
  const std::vector<Mask> pages = sharedGroup();
  const std::vector<uint8_t> packed = pages[0].packed();
  const uint8_t rgb[3] = {1, 2, 3};
  AutoPtr<JBIG2Encoder> enc = JBIG2Encoder::create();
  // Each refusal is an Orvane exception with a fixed code and message, checked by expectError.
  expectError([&] { enc->isDjbzEmpty(); }, Orvane::errOperationFailed, "JBIG2Encoder : No pages.");
  expectError([&] { enc->addPage(packed.data(), pages[0].stride(), 1, 120, 60, rgb, 360, 0, nullptr); },
                Orvane::errOperationFailed, "JBIG2Encoder : Don't support JB2 compatible palette.");
  enc->addPage(packed.data(), pages[0].stride(), 1, 120, 60, nullptr, 0, 0, nullptr);
  EXPECT_EQ(enc->getPageCount(), 1u);
  expectError([&] { enc->isSjbzEmpty(1); }, Orvane::errInvalidParam, "JBIG2Encoder : inPageIndex over page index.");
  expectError([&] { pageOf(enc.get(), 1); }, Orvane::errInvalidParam, "JBIG2Encoder : inPageIndex over page index.");
  EXPECT_FALSE(enc->isSjbzEmpty(0));
  // The queries above have already built the group's dictionary, so adding a further page is
  // refused.
  expectError([&] { enc->addPage(packed.data(), pages[0].stride(), 1, 120, 60, nullptr, 0, 0, nullptr); },
                Orvane::errOperationFailed, "JBIG2Encoder : Cannot add page due to existing dictionary.");
  EXPECT_TRUE(enc->isFGbzEmpty(0));
  AutoPtr<Orvane::MemoryStorage> st = Orvane::MemoryStorage::create();
  expectError([&] { enc->encodeFGbz(0, st.get()); }, Orvane::errNotImplemented, "JBIG2Encoder: does not support palette!");
  expectError([&] { enc->encodeEmptyPage(0, -1, 5, st.get()); }, Orvane::errInvalidParam, "JBIG2Encoder : page size -1x5.");
}
