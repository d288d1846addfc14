// ZP decoder: interval arithmetic over a read-ahead bit buffer.
#include <cstring>

#include "orv_stream.h"
#include "zpcoder/zp_states.h"
#include "zpcoder/zpcoder.h"

namespace Orvane::DjVu {

namespace {
using namespace _Orv_Internal_NS_zp;

// Number of leading 1-bits of a 16-bit value (0 to 16).
inline uint32_t ffz(uint32_t x) { return uint32_t(__builtin_clz((~x << 16) | 0x8000)); }
}  // namespace

ZPDecoder::ZPDecoder(Stream* source) {
  if (!source) ORV_THROW("Orvane::DjVu::ZPDecoder::ZPDecoder", errOperationFailed, "no stream");
  std::memcpy(p_, kZpP, sizeof(p_));
  std::memcpy(m_, kZpM, sizeof(m_));
  std::memcpy(up_, kZpUp, sizeof(up_));
  std::memcpy(dn_, kZpDn, sizeof(dn_));
  source_ = source;
  // The two opening bytes count as 0xFF when missing, without using up the end delay.
  uint8_t byte = 0;
  if (!readByte(byte)) byte = 0xFF;
  code_ = uint32_t(byte) << 8;
  if (!readByte(byte)) byte = 0xFF;
  code_ |= byte;
  preload();
  // fence_ is code_ capped at 0x7FFF, so decode's fast path accepts a z only when it is an MPS
  // that leaves a_ below 0x8000 and needs no shift; every change of code_ recomputes it.
  fence_ = code_ < 0x7FFF ? code_ : 0x7FFF;
}

ZPDecoder::~ZPDecoder() = default;

bool ZPDecoder::readByte(uint8_t& byte) {
  // A read of zero bytes ends the code only if the stream reports EOF; otherwise it is a read
  // error.
  if (inPos_ == inCount_) {
    inPos_ = inCount_ = 0;
    const size_t got = source_->readBytes(in_, sizeof(in_), false);
    if (got == 0) {
      if (source_->isEof()) return false;
      ORV_THROW("Orvane::DjVu::ZPDecoder::read", errReadFailed, "ZPCoder: read error.");
    }
    inCount_ = uint32_t(got);
  }
  byte = in_[inPos_++];
  return true;
}

void ZPDecoder::preload() {
  // Keeps more than 24 unread bits in buffer_; past the end, 0xFF bytes fill in and delay_ counts
  // them, so the 25th throws.
  while (scount_ <= 24) {
    uint8_t byte = 0;
    if (!readByte(byte)) {
      byte = 0xFF;
      if (--delay_ < 1) ORV_THROW("Orvane::DjVu::ZPDecoder::preload", errOperationFailed, "preload failed.");
    }
    buffer_ = (buffer_ << 8) | byte;
    scount_ += 8;
  }
}

// LPS branch shared by the adaptive and the context-free paths; returns after renormalising.
int ZPDecoder::finishLps(uint32_t z) {
  // The LPS takes the upper part of the interval: a_ and code_ grow by 0x10000 − z, then shift
  // left by a_'s count of leading ones, and the freed low bits of code_ come from buffer_.
  z = 0x10000 - z;
  a_ += z;
  code_ += z;
  const uint32_t shift = ffz(a_);
  scount_ -= shift;
  a_ = (a_ << shift) & 0xFFFF;
  code_ = ((code_ << shift) & 0xFFFF) | ((buffer_ >> scount_) & ((1u << shift) - 1));
  if (scount_ < 16) preload();
  fence_ = code_ < 0x7FFF ? code_ : 0x7FFF;
  return 0;
}

int ZPDecoder::decodeSlow(BitContext& ctx, uint32_t z) {
  const int mps = ctx & 1;
  // This is the same cap the encoder applies in encodeMps and encodeLps, so both sides split the
  // interval alike.
  const uint32_t d = 0x6000 + ((z + a_) >> 2);
  if (z > d) z = d;
  if (z > code_) {
    ctx = dn_[ctx];
    finishLps(z);
    return mps ^ 1;
  }
  if (a_ >= m_[ctx]) ctx = up_[ctx];
  // Here z is at least 0x8000, since it exceeded fence_ but not code_ and the cap is at least
  // 0x8000, so one shift renormalises.
  scount_ -= 1;
  a_ = (z << 1) & 0xFFFF;
  code_ = ((code_ << 1) & 0xFFFF) | ((buffer_ >> scount_) & 1);
  if (scount_ < 16) preload();
  fence_ = code_ < 0x7FFF ? code_ : 0x7FFF;
  return mps;
}

int ZPDecoder::decodeSimple() {
  // The context-free split is 0x8000 + a_ / 2, always at least 0x8000, so the 0 branch needs a
  // single shift.
  const uint32_t z = 0x8000 + (a_ >> 1);
  if (z > code_) {
    finishLps(z);
    return 1;
  }
  scount_ -= 1;
  a_ = (z << 1) & 0xFFFF;
  code_ = ((code_ << 1) & 0xFFFF) | ((buffer_ >> scount_) & 1);
  if (scount_ < 16) preload();
  fence_ = code_ < 0x7FFF ? code_ : 0x7FFF;
  return 0;
}

}  // namespace Orvane::DjVu
