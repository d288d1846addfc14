// The writing cipher stream: header, enciphering and the length stored back into the header.
#include <cstring>

#include "orv_cipherstream_internal.h"
#include "orv_error.h"
#include "orv_hex.h"

namespace Orvane {

namespace {

// Writes up to this size are enciphered on the stack; larger ones get one block on the heap.
constexpr size_t kStackWriteBlock = 4096;
// The header stores the plaintext length in 32 bits.
constexpr uint64_t kMaxCipherLength = 0xFFFFFFFFu;

}  // namespace

AutoPtr<CipherStream> CipherStream::create(Storage* sink, BlockCipher* cipher, uint32_t seed) {
  AutoPtr<CipherStreamImpl> stream = new CipherStreamImpl(sink, cipher, true);
  stream->setHeaderPos(sink->getPos());
  uint8_t header[kCipherHeaderSize];
  storeBE32(header, 0);
  storeBE32(header + 4, seed);
  sink->writeBytes(header, sizeof header);
  stream->initVector(seed);
  return stream;
}

void CipherStreamImpl::writeBytes(const void* buffer, size_t length) {
  if (!writeMode_) ORV_THROW("Orvane::CipherStreamImpl::writeBytes", errReadFailed, "This CipherStream is not for write!");
  if (length == 0) return;
  if (uint64_t(count_) + length > kMaxCipherLength) {
    ORV_THROW("Orvane::CipherStreamImpl::writeBytes", errInvalidParam,
              String::format("A CipherStream holds at most %u bytes!", uint32_t(kMaxCipherLength)));
  }
  uint8_t stackBlock[kStackWriteBlock];
  ByteArray heapBlock;
  uint8_t* block = stackBlock;
  if (length > sizeof stackBlock) {
    heapBlock.setSize(uint32_t(length), uint32_t(length));
    block = heapBlock.getBuffer();
  }
  // A sink that refuses the write gets the register back, so the stream can go on.
  uint8_t saved[kMaxCipherBlockSize];
  std::memcpy(saved, feedback_.getBuffer(), blockSize_);

  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  uint8_t* reg = feedback_.getBuffer();
  const uint32_t last = blockSize_ - 1;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = in[i] ^ step();
    reg[last] = c;
    block[i] = c;
  }
  try {
    inner_->writeBytes(block, length);
  } catch (...) {
    std::memcpy(feedback_.getBuffer(), saved, blockSize_);
    throw;
  }
  count_ += uint32_t(length);
}

void CipherStreamImpl::flushBuffer() {
  if (!writeMode_) return;
  if (storedCount_ != count_) storeLength();
  inner_->flushBuffer();
}

void CipherStreamImpl::storeLength() {
  Storage* sink = static_cast<Storage*>(inner_.get());
  const uint64_t back = sink->getPos();
  uint8_t field[4];
  storeBE32(field, count_);
  try {
    sink->setPos(headerPos_);
    sink->writeBytes(field, sizeof field);
  } catch (...) {
    sink->setPos(back);
    throw;
  }
  sink->setPos(back);
  storedCount_ = count_;
}

}  // namespace Orvane
