// Fuzz target of the cipher stream reader: the first input byte chooses the read pieces, the rest
// is a stream (header and ciphertext). What was read must encipher back to the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "orv_crypt.h"
#include "orv_error.h"

using namespace Orvane;

namespace {

constexpr uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                              0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87};
constexpr size_t kHeaderSize = 8;
// Largest read the target asks for at once.
constexpr size_t kMaxPiece = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint8_t* bytes = data + 1;
  const size_t n = size - 1;
  AutoPtr<BlockCipher> cipher = BlockCipher::create(String(Utf8Str("blowfish")));
  cipher->setKey(kKey, sizeof kKey);

  AutoPtr<MemoryStorage> source = MemoryStorage::create(bytes, n);
  AutoPtr<CipherStream> reader;
  try {
    reader = CipherStream::create(source.get(), cipher.get());
  } catch (const Exception&) {
    if (n >= kHeaderSize) abort();  // a whole header is always accepted
    return 0;
  }
  ByteArray plain;
  const size_t piece = 1 + (mode & 0x3F);
  const bool readAll = (mode & 0x40) != 0;
  uint8_t buf[kMaxPiece];
  for (;;) {
    size_t got = 0;
    try {
      got = reader->readBytes(buf, piece, readAll);
    } catch (const Exception&) {
      if (!readAll) abort();  // only a read-all may fail
      break;
    }
    if (got == 0) break;
    if (got > piece) abort();
    plain.add(buf, uint32_t(got));
  }
  if ((uint64_t(plain.getSize()) > ((uint64_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                                   (uint32_t(bytes[2]) << 8) | bytes[3])))
    abort();  // never past the stored length

  // The same seed and key encipher the plaintext back to the ciphertext it was read from.
  const uint32_t seed = (uint32_t(bytes[4]) << 24) | (uint32_t(bytes[5]) << 16) | (uint32_t(bytes[6]) << 8) | bytes[7];
  AutoPtr<MemoryStorage> sink = MemoryStorage::create();
  {
    AutoPtr<CipherStream> writer = CipherStream::create(sink.get(), cipher.get(), seed);
    writer->writeBytes(plain.getBuffer(), plain.getSize());
  }
  const ByteArray& out = sink->getArray();
  if (out.getSize() != kHeaderSize + plain.getSize()) abort();
  if (std::memcmp(out.getBuffer() + 4, bytes + 4, 4 + plain.getSize()) != 0) abort();
  return 0;
}
