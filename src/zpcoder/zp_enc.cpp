// ZP encoder: interval arithmetic, carry resolution and buffered output.
#include <cstring>

#include "orv_stream.h"
#include "zpcoder/zp_states.h"
#include "zpcoder/zpcoder.h"

namespace Orvane::DjVu {

namespace {
using namespace _Orv_Internal_NS_zp;
// A start delay of this value drops every later bit: the code has been terminated.
constexpr uint32_t kSuspended = 0xFF;
}  // namespace

ZPEncoder::ZPEncoder(uint32_t bufferCapacity, Storage* target)
    : outCapacity_(bufferCapacity ? bufferCapacity : kDefaultBufferCapacity) {
  if (!target) ORV_THROW("Orvane::DjVu::ZPEncoder::ZPEncoder", errOperationFailed, "no stream");
  std::memcpy(p_, kZpP, sizeof(p_));
  std::memcpy(m_, kZpM, sizeof(m_));
  std::memcpy(up_, kZpUp, sizeof(up_));
  std::memcpy(dn_, kZpDn, sizeof(dn_));
  out_.setSize(outCapacity_, outCapacity_);
  target_ = target;
}

ZPEncoder::~ZPEncoder() {
  if (flushed_) return;
  try {
    flush();
  } catch (...) {
    // A destructor reports nothing; callers that care call flush() themselves.
  }
}

void ZPEncoder::putByte(uint8_t byte) {
  if (outCount_ == outCapacity_) {
    // The bytes count as handed over before the write, so a failing write is not repeated.
    outCount_ = 0;
    target_->writeBytes(out_.getBuffer(), outCapacity_);
  }
  out_[outCount_++] = byte;
}

void ZPEncoder::outbit(uint32_t bit) {
  if (delay_ > 0) {
    if (delay_ < kSuspended) --delay_;
    return;
  }
  byte_ = (byte_ << 1) | bit;
  if (++scount_ == 8) {
    // Reset before the byte goes out, so that a failing write leaves a consistent state.
    const uint8_t full = uint8_t(byte_);
    scount_ = 0;
    byte_ = 0;
    putByte(full);
  }
}

// Emits `first` followed by the nrun_ pending bits, which carry the opposite value. Whole bytes
// of the run go out at once; the result equals emitting every bit through outbit.
void ZPEncoder::emitRun(uint32_t first) {
  outbit(first);
  uint32_t run = nrun_;
  nrun_ = 0;
  if (delay_ == kSuspended) return;
  const uint32_t fill = first ^ 1;
  if (delay_ > 0) {
    const uint32_t dropped = run < delay_ ? run : delay_;
    delay_ -= dropped;
    run -= dropped;
  }
  while (run > 0 && scount_ != 0) {
    outbit(fill);
    --run;
  }
  const uint8_t fillByte = fill ? 0xFF : 0x00;
  for (; run >= 8; run -= 8) putByte(fillByte);
  while (run > 0) {
    outbit(fill);
    --run;
  }
}

void ZPEncoder::zemit(uint32_t b) {
  buffer_ = (buffer_ << 1) + b;
  const uint32_t top = buffer_ >> 24;
  buffer_ &= 0xFFFFFF;
  if (top == 1) {
    emitRun(1);
  } else if (top == 0xFF) {
    emitRun(0);
  } else {
    ++nrun_;
  }
}

void ZPEncoder::renormalize() {
  while (a_ >= 0x8000) {
    zemit(1 - (subend_ >> 15));
    subend_ = (subend_ << 1) & 0xFFFF;
    a_ = (a_ << 1) & 0xFFFF;
  }
}

void ZPEncoder::encodeMps(uint32_t z, BitContext& ctx) {
  const uint32_t d = 0x6000 + ((z + a_) >> 2);
  if (z > d) z = d;
  if (a_ >= m_[ctx]) ctx = up_[ctx];
  a_ = z;
  if (a_ >= 0x8000) {
    zemit(1 - (subend_ >> 15));
    subend_ = (subend_ << 1) & 0xFFFF;
    a_ = (a_ << 1) & 0xFFFF;
  }
}

void ZPEncoder::encodeLps(uint32_t z, BitContext& ctx) {
  const uint32_t d = 0x6000 + ((z + a_) >> 2);
  if (z > d) z = d;
  ctx = dn_[ctx];
  z = 0x10000 - z;
  subend_ += z;
  a_ += z;
  renormalize();
}

void ZPEncoder::encodeSimple(bool bit) {
  const uint32_t z = 0x8000 + (a_ >> 1);
  if (bit) {
    subend_ += 0x10000 - z;
    a_ += 0x10000 - z;
    renormalize();
  } else {
    a_ = z;
    renormalize();
  }
}

void ZPEncoder::encodeSimpleIW(bool bit) {
  const uint32_t z = 0x8000 + ((3 * a_) >> 3);
  if (bit) {
    subend_ += 0x10000 - z;
    a_ += 0x10000 - z;
  } else {
    a_ = z;
  }
  renormalize();
}

void ZPEncoder::eflush() {
  if (delay_ == kSuspended) return;
  if (subend_ > 0x8000) {
    subend_ = 0x10000;
  } else if (subend_ > 0) {
    subend_ = 0x8000;
  }
  while (buffer_ != 0xFFFFFF || subend_ != 0) {
    zemit(1 - (subend_ >> 15));
    subend_ = (subend_ << 1) & 0xFFFF;
  }
  emitRun(1);
  while (scount_ > 0) outbit(1);
  delay_ = kSuspended;
}

void ZPEncoder::flush() {
  flushed_ = true;
  try {
    eflush();
  } catch (...) {
    // The code cannot be completed any more: emit nothing further.
    delay_ = kSuspended;
    outCount_ = 0;
    throw;
  }
  const uint32_t n = outCount_;
  outCount_ = 0;
  if (n) target_->writeBytes(out_.getBuffer(), n);
}

}  // namespace Orvane::DjVu
