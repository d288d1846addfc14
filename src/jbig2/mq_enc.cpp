// The MQ encoder and the arithmetic integer and symbol-identifier coders of JBIG2.
#include <cstring>

#include "jbig2/jbig2_coder.h"
#include "orv_error.h"
#include "orv_string.h"

namespace Orvane::DjVu::JBIG2 {

namespace {

struct QeRow {
  uint16_t qe;
  uint8_t nmps;
  uint8_t nlps;
  uint8_t switchMps;
};

// The probability estimation table of the MQ coder: Qe, next state after an MPS, after an LPS, and
// whether an LPS flips the MPS.
constexpr QeRow kQeTable[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

constexpr MQStateTable makeStates() {
  MQStateTable t{};
  for (uint32_t i = 0; i < 47; ++i) {
    t.states[i].qe = kQeTable[i].qe;
    t.states[i].mpsXor = uint8_t(i ^ kQeTable[i].nmps);
    t.states[i].lpsXor = uint8_t((i ^ kQeTable[i].nlps) | (kQeTable[i].switchMps << 7));
  }
  return t;
}

// The carry bit of the code register, and the bits below it.
constexpr uint32_t kCarry = 0x8000000;

// Integer value classes: prefix bits (before the closing 0), value bits, offset.
struct IntegerRange {
  uint32_t prefixOnes;
  uint32_t bits;
  uint32_t offset;
};
constexpr IntegerRange kRanges[] = {{0, 2, 0}, {1, 4, 4}, {2, 6, 20}, {3, 8, 84}, {4, 12, 340}, {5, 32, 4436}};
// Largest magnitude of the widest class: 4436 + 2^32 - 1.
constexpr int64_t kMaxIntegerMagnitude = 4436 + int64_t(0xFFFFFFFF);
// Integer contexts in use from this PREV on keep their top bit set.
constexpr uint32_t kPrevWrap = 256;

inline void codeIntegerBit(MQEncoder& mq, uint8_t* cx, uint32_t& prev, int bit) {
  mq.encode(cx[prev], bit);
  prev = prev < kPrevWrap ? (prev << 1) | uint32_t(bit) : (((prev << 1) & 511) | kPrevWrap | uint32_t(bit));
}

}  // namespace

constinit const MQStateTable kMQStateTable = makeStates();

MQEncoder::~MQEncoder() {
  try {
    flush();
  } catch (...) {
  }
}

void MQEncoder::byteOut() {
  if (b_ != 0xFF && (c_ & kCarry)) {
    ++b_;
    if (b_ == 0xFF) c_ &= kCarry - 1;
  }
  emit();
  if (b_ == 0xFF) {
    b_ = uint8_t(c_ >> 20);
    c_ &= 0xFFFFF;
    ct_ = 7;
  } else {
    // After a carry into a byte below 0xFF, C still holds the carry bit: B keeps only its low 8 bits.
    b_ = uint8_t((c_ >> 19) & 0xFF);
    c_ &= 0x7FFFF;
    ct_ = 8;
  }
}

void MQEncoder::flush() {
  if (finished_) return;
  finished_ = true;
  const uint32_t tempC = c_ + a_;
  c_ |= 0xFFFF;
  if (c_ >= tempC) c_ -= 0x8000;
  c_ <<= ct_;
  byteOut();
  c_ <<= ct_;
  byteOut();
  emit();
  if (b_ != 0xFF) out_.add(uint8_t(0xFF));
  out_.add(uint8_t(0xAC));
}

JBIG2Contexts::JBIG2Contexts() : iaid(2, 2), generic(kGenericContexts, kGenericContexts) { reset(); }

void JBIG2Contexts::reset() {
  std::memset(iadh, 0, sizeof(iadh));
  std::memset(iadw, 0, sizeof(iadw));
  std::memset(iaex, 0, sizeof(iaex));
  std::memset(iadt, 0, sizeof(iadt));
  std::memset(iafs, 0, sizeof(iafs));
  std::memset(iads, 0, sizeof(iads));
  std::memset(iaid.getBuffer(), 0, iaid.getSize());
  std::memset(generic.getBuffer(), 0, generic.getSize());
}

void JBIG2Contexts::setCodeLength(uint32_t codeLength) {
  const uint32_t n = 2u << codeLength;
  iaid.resize(n);
  std::memset(iaid.getBuffer(), 0, n);
}

uint32_t codeLengthFor(uint32_t symbolCount) {
  if (symbolCount <= 1) return 0;
  uint32_t length = 1;
  while (length < kMaxCodeLength && (uint64_t(1) << length) < symbolCount) ++length;
  return length;
}

void encodeInteger(MQEncoder& mq, uint8_t* cx, int64_t value) {
  uint32_t prev = 1;
  if (value > kMaxIntegerMagnitude || value < -kMaxIntegerMagnitude) {
    ORV_THROW("Orvane::DjVu::JBIG2::encodeInteger", errInvalidParam, String::format("Integer %lld outside the coder's range", (long long)value));
  }
  const int sign = value < 0 ? 1 : 0;
  const int64_t magnitude = value < 0 ? -value : value;
  codeIntegerBit(mq, cx, prev, sign);
  uint32_t k = 0;
  while (k + 1 < sizeof(kRanges) / sizeof(kRanges[0]) && magnitude >= int64_t(kRanges[k + 1].offset)) ++k;
  const IntegerRange& r = kRanges[k];
  for (uint32_t i = 0; i < r.prefixOnes; ++i) codeIntegerBit(mq, cx, prev, 1);
  if (r.prefixOnes < 5) codeIntegerBit(mq, cx, prev, 0);
  const uint64_t v = uint64_t(magnitude) - r.offset;
  for (uint32_t i = r.bits; i-- > 0;) codeIntegerBit(mq, cx, prev, int((v >> i) & 1));
}

void encodeOOB(MQEncoder& mq, uint8_t* cx) {
  uint32_t prev = 1;
  codeIntegerBit(mq, cx, prev, 1);
  for (int i = 0; i < 3; ++i) codeIntegerBit(mq, cx, prev, 0);
}

void encodeSymbolId(MQEncoder& mq, uint8_t* cx, uint32_t codeLength, uint32_t id) {
  uint32_t prev = 1;
  for (uint32_t i = codeLength; i-- > 0;) {
    const int bit = int((id >> i) & 1);
    mq.encode(cx[prev], bit);
    prev = (prev << 1) | uint32_t(bit);
  }
}

}  // namespace Orvane::DjVu::JBIG2
