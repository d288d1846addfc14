// Message digests MD5, SHA-1 and SHA-256 behind one counted interface, readable at any time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orv_autoptr.h"
#include "orv_string.h"

// OpenSSL's digest context and algorithm records (EVP_MD_CTX, EVP_MD), kept opaque here.
struct evp_md_ctx_st;
struct evp_md_st;

namespace Orvane {

// A message digest fed with bytes in any number of pieces. Not synchronised: one thread feeds it.
class Checksum : public Referable {
 public:
  ~Checksum() override = default;
  // Back to the algorithm's initial state (the digest of nothing).
  virtual void reset() = 0;
  // Adds the bytes of the text's view (its UTF-8 bytes, without a NUL).
  virtual void update(const String& text) = 0;
  // Adds `length` bytes at `data`; a length of 0 changes nothing.
  virtual void update(const void* data, size_t length) = 0;
  // 16 for MD5, 20 for SHA-1, 32 for SHA-256.
  virtual uint32_t getDigestSize() = 0;
  // The digest of every byte added so far, in the standard's byte order. The running state is
  // untouched, so update may continue. The buffer belongs to the object and is overwritten by the
  // next getDigest.
  virtual const uint8_t* getDigest() = 0;
};

class MD5Checksum : public Checksum {
 public:
  // A new digest in its initial state.
  static AutoPtr<MD5Checksum> create();
};

class SHA1Checksum : public Checksum {
 public:
  static AutoPtr<SHA1Checksum> create();
};

class SHA256Checksum : public Checksum {
 public:
  static AutoPtr<SHA256Checksum> create();
};

// The algorithm of each digest: its size and its OpenSSL record.
struct MD5Traits {
  static constexpr uint32_t kDigestSize = 16;
  static const evp_md_st* getAlgorithm();
};
struct SHA1Traits {
  static constexpr uint32_t kDigestSize = 20;
  static const evp_md_st* getAlgorithm();
};
struct SHA256Traits {
  static constexpr uint32_t kDigestSize = 32;
  static const evp_md_st* getAlgorithm();
};

// The one implementation: a running context and a digest buffer of the algorithm's size. Built
// for (MD5Traits, MD5Checksum), (SHA1Traits, SHA1Checksum) and (SHA256Traits, SHA256Checksum).
// A failure of the digest library throws errOperationFailed.
template <class Traits, class Interface>
class ChecksumImpl final : public Interface {
 public:
  ChecksumImpl();
  ~ChecksumImpl() override;
  void reset() override;
  void update(const String& text) override;
  void update(const void* data, size_t length) override;
  uint32_t getDigestSize() override { return Traits::kDigestSize; }
  const uint8_t* getDigest() override;

 private:
  evp_md_ctx_st* running_ = nullptr;
  // The copy that getDigest finishes; kept so reading a digest allocates nothing.
  evp_md_ctx_st* finishing_ = nullptr;
  uint8_t digest_[Traits::kDigestSize] = {};
};

}  // namespace Orvane
