// Blowfish over OpenSSL's libcrypto, and the parts of the cipher stream both directions share.
// libcrypto keeps its Blowfish calls as deprecated low-level interfaces; they are what a single
// block needs, so the deprecation is silenced for this file only.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/crypto.h>

#include <cstring>

#include "orv_checksum.h"
#include "orv_cipherstream_internal.h"
#include "orv_crypt.h"
#include "orv_error.h"

namespace Orvane {

namespace {

constexpr uint32_t kBlowfishBlockSize = 8;
constexpr uint32_t kBlowfishMinKeySize = 8;
// 448 bits, the largest key the algorithm is published for.
constexpr uint32_t kBlowfishMaxKeySize = 56;
// The schedule XORs each of the 18 P words with four key bytes: no byte past these is ever used.
constexpr size_t kBlowfishScheduleBytes = (BF_ROUNDS + 2) * 4;

}  // namespace

// The P-array and the four S-boxes (one BF_KEY), all zero until setKey.
class Blowfish final : public BlockCipher {
 public:
  Blowfish() { std::memset(&key_, 0, sizeof key_); }
  Blowfish(const Blowfish& other) : BlockCipher(), key_(other.key_), keyed_(other.keyed_) {}
  ~Blowfish() override { OPENSSL_cleanse(&key_, sizeof key_); }

  String getName() override { return String(Utf8Str("Blowfish")); }
  uint32_t getMinKeySize() override { return kBlowfishMinKeySize; }
  uint32_t getMaxKeySize() override { return kBlowfishMaxKeySize; }

  void setKey(const uint8_t* key, size_t length) override {
    // The schedule takes the key bytes cyclically: an empty key has no byte to take.
    if (!key || length == 0) ORV_THROW("Orvane::Blowfish::setKey", errInvalidParam, "The key is empty!");
    const size_t used = length < kBlowfishScheduleBytes ? length : kBlowfishScheduleBytes;
    BF_set_key(&key_, int(used), key);
    keyed_ = true;
  }

  uint32_t getBlockSize() override { return kBlowfishBlockSize; }

  void encryptBlock(uint8_t* out, const uint8_t* in) override {
    requireKey("Orvane::Blowfish::encryptBlock");
    BF_ecb_encrypt(in, out, &key_, BF_ENCRYPT);
  }
  void decryptBlock(uint8_t* out, const uint8_t* in) override {
    requireKey("Orvane::Blowfish::decryptBlock");
    BF_ecb_encrypt(in, out, &key_, BF_DECRYPT);
  }

  AutoPtr<BlockCipher> clone() override { return new Blowfish(*this); }

 private:
  // Zero tables would let the plaintext through almost unchanged.
  void requireKey(const char* func) const {
    if (!keyed_) ORV_THROW(func, errOperationFailed, "The cipher has no key!");
  }

  BF_KEY key_;
  bool keyed_ = false;
};

AutoPtr<BlockCipher> BlockCipher::create(const String& name) {
  static constexpr char kBlowfishName[] = "blowfish";
  if (name.getLength() == int32_t(sizeof kBlowfishName - 1) &&
      std::memcmp(name.getBuffer(), kBlowfishName, sizeof kBlowfishName - 1) == 0) {
    return new Blowfish();
  }
  ORV_THROW("Orvane::BlockCipher::create", errInvalidParam, "Unknown cipher name!");
}

CipherStreamImpl::CipherStreamImpl(Stream* inner, BlockCipher* cipher, bool writeMode)
    : cipher_(cipher), inner_(inner), writeMode_(writeMode), blockSize_(0) {
  if (!inner || !cipher) {
    ORV_THROW("Orvane::CipherStream::create", errInvalidParam, "A cipher stream needs a stream and a cipher!");
  }
  blockSize_ = cipher->getBlockSize();
  if (blockSize_ == 0 || blockSize_ > kMaxCipherBlockSize) {
    ORV_THROW("Orvane::CipherStream::create", errInvalidParam,
              String::format("The cipher's block size %u is not 1 to %u bytes!", blockSize_, kMaxCipherBlockSize));
  }
  feedback_.setSecure(true);
  feedback_.setSize(2 * blockSize_, 2 * blockSize_);
}

CipherStreamImpl::~CipherStreamImpl() {
  if (writeMode_ && storedCount_ != count_) {
    try {
      storeLength();
    } catch (const Exception& e) {
      writeDebugFile(String::format("CipherStream: the length %u could not be stored: %s", count_, e.getErrorMessage().trimLineBreaks().c_str()).c_str());
    } catch (...) {
      writeDebugFile("CipherStream: the length could not be stored");
    }
  }
}

void CipherStreamImpl::initVector(uint32_t seed) {
  std::memset(feedback_.getBuffer(), 0, feedback_.getSize());
  uint8_t seedBytes[4] = {uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8), uint8_t(seed)};
  AutoPtr<MD5Checksum> md5 = MD5Checksum::create();
  md5->update(seedBytes, sizeof seedBytes);
  const uint32_t n = blockSize_ < MD5Traits::kDigestSize ? blockSize_ : MD5Traits::kDigestSize;
  std::memcpy(feedback_.getBuffer(), md5->getDigest(), n);
}

}  // namespace Orvane
