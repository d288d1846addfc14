// The reading cipher stream: header and deciphering up to the stored length.
#include "orv_cipherstream_internal.h"
#include "orv_error.h"
#include "orv_hex.h"

namespace Orvane {

AutoPtr<CipherStream> CipherStream::create(Stream* source, BlockCipher* cipher) {
  AutoPtr<CipherStreamImpl> stream = new CipherStreamImpl(source, cipher, false);
  uint8_t field[4];
  source->readBytes(field, sizeof field, true);
  stream->setLength(loadBE32(field));
  source->readBytes(field, sizeof field, true);
  stream->initVector(loadBE32(field));
  return stream;
}

size_t CipherStreamImpl::readBytes(void* buffer, size_t length, bool readAll) {
  if (writeMode_) ORV_THROW("Orvane::CipherStreamImpl::readBytes", errReadFailed, "This CipherStream is for write!");
  if (length == 0) return 0;
  // The bytes after the stored length are not part of the stream.
  const size_t left = length_ - count_;
  if (length > left) {
    if (readAll) ORV_THROW("Orvane::CipherStreamImpl::readBytes", errReadFailed, "No more data!");
    length = left;
    if (length == 0) return 0;
  }
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  const size_t got = inner_->readBytes(bytes, length, readAll);
  uint8_t* reg = feedback_.getBuffer();
  const uint32_t last = blockSize_ - 1;
  for (size_t i = 0; i < got; ++i) {
    const uint8_t c = bytes[i];
    const uint8_t k = step();
    reg[last] = c;
    bytes[i] = c ^ k;
  }
  count_ += uint32_t(got);
  return got;
}

}  // namespace Orvane
