// ZP adaptive binary arithmetic coder: encoder and decoder over a byte stream.
#pragma once

#include <cstdint>

#include "orv_autoptr.h"
#include "orv_memory.h"

namespace Orvane {
class Stream;
class Storage;
}  // namespace Orvane

namespace Orvane::DjVu {

// An adaptive bit context: the index of a state of the ZP probability table; a fresh context is 0.
using BitContext = uint8_t;

// Writes the ZP code of a sequence of bits to a storage. Not copyable; embedded in its user.
class ZPEncoder {
 public:
  // Output buffer capacity used when 0 is given.
  static constexpr uint32_t kDefaultBufferCapacity = 16;

  // Codes into `target` through a buffer of `bufferCapacity` bytes (0 means 16); the encoder keeps
  // a reference to the target. A null target throws errOperationFailed "no stream".
  ZPEncoder(uint32_t bufferCapacity, Storage* target);
  // Completes and writes the code when `flush` was not called, ignoring any failure: a destructor
  // never throws. Callers call `flush` to learn whether the code was written.
  ~ZPEncoder();
  ZPEncoder(const ZPEncoder&) = delete;
  ZPEncoder& operator=(const ZPEncoder&) = delete;

  // Codes `bit` in the adaptive context `ctx`, updating the context.
  void encode(BitContext& ctx, bool bit) {
    const uint32_t z = a_ + p_[ctx];
    if (bit != bool(ctx & 1)) {
      encodeLps(z, ctx);
    } else if (z >= 0x8000) {
      encodeMps(z, ctx);
    } else {
      a_ = z;
    }
  }
  // The slow paths of `encode`, for codecs that expand the fast path themselves.
  void encodeLps(uint32_t z, BitContext& ctx);
  void encodeMps(uint32_t z, BitContext& ctx);
  // Codes `bit` without a context (probability one half).
  void encodeSimple(bool bit);
  // The IW44 variant of `encodeSimple`.
  void encodeSimpleIW(bool bit);

  // Terminates the code; every bit coded afterwards is dropped. A second call adds nothing.
  void eflush();
  // `eflush`, then writes the buffered bytes to the target. Storage failures propagate; the
  // buffered bytes count as handed over either way, so a later flush or the destructor does not
  // write them again.
  void flush();

 private:
  void zemit(uint32_t b);
  void outbit(uint32_t bit);
  void emitRun(uint32_t first);
  void putByte(uint8_t byte);
  void renormalize();

  uint32_t nrun_ = 0;      // pending bits whose value waits for a carry
  uint32_t byte_ = 0;      // output byte being assembled
  uint32_t scount_ = 0;    // bits in byte_
  uint32_t delay_ = 25;    // output bits still to drop; kSuspended drops all
  uint32_t subend_ = 0;
  uint32_t a_ = 0;         // interval register
  uint32_t buffer_ = 0xFFFFFF;  // 24-bit carry buffer
  uint32_t p_[256];
  uint32_t m_[256];
  uint8_t up_[256];
  uint8_t dn_[256];
  AutoPtr<Storage> target_;
  ByteArray out_;
  uint32_t outCapacity_;
  uint32_t outCount_ = 0;
  bool flushed_ = false;
};

// Reads the ZP code of a sequence of bits from a stream. Not copyable; embedded in its user.
class ZPDecoder {
 public:
  // Decodes from `source` (the decoder keeps a reference) and reads the first bytes of the code.
  // A null source throws errOperationFailed "no stream"; read failures propagate.
  explicit ZPDecoder(Stream* source);
  ~ZPDecoder();
  ZPDecoder(const ZPDecoder&) = delete;
  ZPDecoder& operator=(const ZPDecoder&) = delete;

  // Decodes one bit in the adaptive context `ctx`, updating the context. Past the end of the
  // stream the code reads as 0xFF bytes; the 25th such byte throws errOperationFailed
  // "preload failed."; a stream that returns nothing before its end throws errReadFailed
  // "ZPCoder: read error.".
  int decode(BitContext& ctx) {
    const uint32_t z = a_ + p_[ctx];
    if (z <= fence_) {
      a_ = z;
      return ctx & 1;
    }
    return decodeSlow(ctx, z);
  }
  // Decodes one bit coded without a context; failures as `decode`.
  int decodeSimple();

 private:
  int decodeSlow(BitContext& ctx, uint32_t z);
  int finishLps(uint32_t z);
  void preload();
  bool readByte(uint8_t& byte);

  uint32_t code_ = 0;
  uint32_t fence_ = 0;
  uint32_t scount_ = 0;   // bits available in buffer_
  uint32_t delay_ = 25;   // 0xFF bytes still allowed past the end
  uint32_t a_ = 0;
  uint32_t buffer_ = 0;
  uint32_t p_[256];
  uint32_t m_[256];
  uint8_t up_[256];
  uint8_t dn_[256];
  AutoPtr<Stream> source_;
  uint8_t in_[16];
  uint32_t inCount_ = 0;
  uint32_t inPos_ = 0;
};

}  // namespace Orvane::DjVu
