// JBIG2 arithmetic coding: the MQ encoder, the integer and symbol-identifier coders, and generic-region
// coding of symbol bitmaps with template 0.
#pragma once

#include <cstdint>

#include "jb2/jb2_shape.h"
#include "orv_memory.h"

namespace Orvane::DjVu::JBIG2 {

// One probability state of the MQ coder: Qe, and the values that, exclusive-ored into a context byte
// (bit 7 the more probable symbol, bits 0..6 the state), give the state after an MPS and after an LPS
// (the LPS value flips bit 7 where the state switches its MPS).
struct MQState {
  uint16_t qe;
  uint8_t mpsXor;
  uint8_t lpsXor;
};

// The 47 states of the MQ coder, indexed by bits 0..6 of a context byte.
struct MQStateTable {
  MQState states[47];
};
extern const MQStateTable kMQStateTable;

// The MQ arithmetic encoder of one arithmetic-coded data part, appending its bytes to an array.
class MQEncoder {
 public:
  explicit MQEncoder(ByteArray& out) : out_(out) {}
  // Flushes when flush was not called; a failure then is dropped.
  ~MQEncoder();
  MQEncoder(const MQEncoder&) = delete;
  MQEncoder& operator=(const MQEncoder&) = delete;

  // Codes bit (0 or 1) in the adaptive context cx.
  void encode(uint8_t& cx, int bit) {
    const MQState& s = kMQStateTable.states[cx & 0x7F];
    const uint32_t qe = s.qe;
    a_ -= qe;
    if (bit == (cx >> 7)) {
      if (a_ & 0x8000) {
        c_ += qe;
        return;
      }
      if (a_ < qe) {
        a_ = qe;
      } else {
        c_ += qe;
      }
      cx ^= s.mpsXor;
    } else {
      if (a_ < qe) {
        c_ += qe;
      } else {
        a_ = qe;
      }
      cx ^= s.lpsXor;
    }
    renormalise();
  }

  // Ends the data part; it then ends with the marker FF AC. Later calls do nothing.
  void flush();

 private:
  void renormalise() {
    do {
      a_ <<= 1;
      c_ <<= 1;
      if (--ct_ == 0) byteOut();
    } while (!(a_ & 0x8000));
  }
  void byteOut();
  void emit() {
    if (haveByte_) out_.add(b_);
    haveByte_ = true;
  }

  ByteArray& out_;
  uint32_t c_ = 0;
  uint32_t a_ = 0x8000;
  int32_t ct_ = 12;
  uint8_t b_ = 0;
  bool haveByte_ = false;
  bool finished_ = false;
};

// Contexts of one arithmetic integer kind: PREV ranges over 1..511.
constexpr uint32_t kIntegerContexts = 512;
// Contexts of generic-region template 0: 16 neighbour pixels.
constexpr uint32_t kGenericContexts = 65536;
// Longest symbol identifier: SBNUMSYMS is a 32-bit count.
constexpr uint32_t kMaxCodeLength = 32;

// The adaptive contexts of the JBIG2 encoder, cleared before each segment.
struct JBIG2Contexts {
  uint8_t iadh[kIntegerContexts];
  uint8_t iadw[kIntegerContexts];
  uint8_t iaex[kIntegerContexts];
  uint8_t iadt[kIntegerContexts];
  uint8_t iafs[kIntegerContexts];
  uint8_t iads[kIntegerContexts];
  ByteArray iaid;     // 2^(codeLength + 1) contexts
  ByteArray generic;  // kGenericContexts contexts

  JBIG2Contexts();
  // Clears every context; the IAID array keeps its size.
  void reset();
  // Sizes and clears the IAID array for a code length.
  void setCodeLength(uint32_t codeLength);
};

// Symbol-identifier bits for n symbols: the smallest L >= 1 with 2^L >= n; 0 for n of 0 or 1.
uint32_t codeLengthFor(uint32_t symbolCount);

// Codes value with the integer contexts cx (512 bytes).
void encodeInteger(MQEncoder& mq, uint8_t* cx, int64_t value);
// Codes the out-of-band value with the integer contexts cx.
void encodeOOB(MQEncoder& mq, uint8_t* cx);
// Codes a symbol identifier of codeLength bits with the IAID contexts (2^(codeLength + 1) bytes).
void encodeSymbolId(MQEncoder& mq, uint8_t* cx, uint32_t codeLength, uint32_t id);

// Codes every pixel of bitmap with generic template 0 at its nominal AT pixels, in contexts (65536 bytes).
// work is a scratch buffer kept between calls.
void encodeGenericBitmap(MQEncoder& mq, uint8_t* contexts, const JB2::ShapeBitmap& bitmap, ByteArray& work);

}  // namespace Orvane::DjVu::JBIG2
