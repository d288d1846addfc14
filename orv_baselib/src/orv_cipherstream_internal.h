// The cipher stream's one implementation, shared by its writing and reading halves.
#pragma once

#include <cstdint>
#include <cstring>

#include "orv_crypt.h"
#include "orv_memory.h"

namespace Orvane {

// Bytes of the stream header: the plaintext length, then the seed.
constexpr uint32_t kCipherHeaderSize = 8;
// Largest block a cipher stream works with; keeps the feedback register a small array.
constexpr uint32_t kMaxCipherBlockSize = 64;

class CipherStreamImpl final : public CipherStream {
 public:
  // Checks the cipher and sizes the register; the caller reads or writes the header and then calls
  // initVector with its seed.
  CipherStreamImpl(Stream* inner, BlockCipher* cipher, bool writeMode);
  ~CipherStreamImpl() override;

  size_t readBytes(void* buffer, size_t length, bool readAll) override;
  void writeBytes(const void* buffer, size_t length) override;
  void flushBuffer() override;
  bool isEof() override { return count_ >= length_; }
  void lock() override { inner_->lock(); }
  void unlock() override { inner_->unlock(); }

  // The register from the seed: MD5 of its four bytes (most significant first), the first
  // min(16, block size) digest bytes at the start of a zero register.
  void initVector(uint32_t seed);
  void setHeaderPos(uint64_t pos) { headerPos_ = pos; }
  void setLength(uint32_t length) { length_ = length; }

 private:
  // Stores the count in the header and returns to the sink's position; throws what the sink throws.
  void storeLength();
  // One step of 8-bit cipher feedback: enciphers the register into the second half, shifts the
  // register left by one byte and returns the key byte. The caller puts the ciphertext byte into
  // the register's last position.
  uint8_t step() {
    uint8_t* reg = feedback_.getBuffer();
    cipher_->encryptBlock(reg + blockSize_, reg);
    std::memmove(reg, reg + 1, blockSize_ - 1);
    return reg[blockSize_];
  }

  AutoPtr<BlockCipher> cipher_;
  // The sink Storage (write mode) or the source Stream (read mode).
  AutoPtr<Stream> inner_;
  bool writeMode_;
  uint64_t headerPos_ = 0;
  uint32_t length_ = 0;
  uint32_t count_ = 0;
  // The count the header holds now (write mode).
  uint32_t storedCount_ = 0;
  uint32_t blockSize_;
  // Shift register (first half) and cipher output (second half); wiped when freed.
  ByteArray feedback_;
};

}  // namespace Orvane
