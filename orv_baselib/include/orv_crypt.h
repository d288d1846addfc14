// Block ciphers (Blowfish) and a cipher-feedback byte stream with a small length-and-seed header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orv_autoptr.h"
#include "orv_stream.h"
#include "orv_string.h"

namespace Orvane {

// A keyed block cipher. Not synchronised beyond this: once keyed, blocks may be enciphered from
// several threads.
class BlockCipher : public Referable {
 public:
  ~BlockCipher() override = default;
  virtual String getName() = 0;
  // The key sizes the algorithm is meant for, in bytes.
  virtual uint32_t getMinKeySize() = 0;
  virtual uint32_t getMaxKeySize() = 0;
  // Runs the key schedule over `length` bytes at `key`. The length is not held to the minimum and
  // maximum; a null or empty key throws errInvalidParam and leaves the cipher as it was.
  virtual void setKey(const uint8_t* key, size_t length) = 0;
  virtual uint32_t getBlockSize() = 0;
  // One block of getBlockSize bytes from `in` to `out` (they may be the same buffer). A cipher
  // that has never been keyed throws errOperationFailed instead of working on empty tables.
  virtual void encryptBlock(uint8_t* out, const uint8_t* in) = 0;
  virtual void decryptBlock(uint8_t* out, const uint8_t* in) = 0;
  // A new cipher with the same key state.
  virtual AutoPtr<BlockCipher> clone() = 0;

  // A new cipher of the algorithm named `name`: only "blowfish" (byte for byte) is known; any
  // other name throws errInvalidParam "Unknown cipher name!". The cipher has no key yet.
  static AutoPtr<BlockCipher> create(const String& name);
};

// A byte stream that enciphers what is written to a storage, or deciphers what is read from a
// stream, in 8-bit cipher-feedback mode. The bytes start with a header of the plaintext length
// and the seed of the initialisation vector (both 32-bit, most significant byte first). A stream
// has one direction for its whole life; the other direction throws errReadFailed. lock and unlock
// go to the inner stream.
class CipherStream : public Stream {
 public:
  // A null sink, source or cipher, or a cipher whose block size is 0 or above 64 bytes, throws
  // errInvalidParam.
  //
  // A writing stream: writes the header (length 0 and `seed`) at the sink's position and keeps the
  // sink and the cipher. flushBuffer stores the length written so far in the header (moving back
  // to where the sink was) and flushes the sink, throwing what the sink throws; the last release
  // stores it too but cannot report a failure, so flush before releasing where that matters.
  // More than 4294967295 bytes in all are refused with errInvalidParam before anything is written.
  static AutoPtr<CipherStream> create(Storage* sink, BlockCipher* cipher, uint32_t seed);
  // A reading stream: reads the header from the source (a short header throws the source's
  // error). Reads end at the length the header gives: bytes after it are never read, and a
  // read-all request past it throws errReadFailed "No more data!" without reading. isEof tells
  // whether that length has been read.
  static AutoPtr<CipherStream> create(Stream* source, BlockCipher* cipher);
};

}  // namespace Orvane
