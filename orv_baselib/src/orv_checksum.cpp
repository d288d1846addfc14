// MD5, SHA-1 and SHA-256 digests over OpenSSL's EVP interface.
#include "orv_checksum.h"

#include <openssl/evp.h>

#include "orv_error.h"

namespace Orvane {

namespace {

// Every EVP failure goes through here as errOperationFailed, with the failing OpenSSL call named
// in the message.
[[noreturn]] void throwDigestFailure(const char* func, const char* call) {
  ORV_THROW(func, errOperationFailed, String::format("%s failed", call));
}

}  // namespace

const EVP_MD* MD5Traits::getAlgorithm() { return EVP_md5(); }
const EVP_MD* SHA1Traits::getAlgorithm() { return EVP_sha1(); }
const EVP_MD* SHA256Traits::getAlgorithm() { return EVP_sha256(); }

template <class Traits, class Interface>
ChecksumImpl<Traits, Interface>::ChecksumImpl() {
  static_assert(Traits::kDigestSize <= EVP_MAX_MD_SIZE, "digest buffer too small for the algorithm");
  running_ = EVP_MD_CTX_new();
  finishing_ = EVP_MD_CTX_new();
  // A constructor that throws never runs the destructor, so both contexts are freed here before
  // throwing.
  if (!running_ || !finishing_) {
    EVP_MD_CTX_free(running_);
    EVP_MD_CTX_free(finishing_);
    ORV_THROW_CODE("Orvane::ChecksumImpl::ChecksumImpl", errOutOfMemory);
  }
  // reset can throw after both contexts exist; they are freed before the exception passes on.
  try {
    reset();
  } catch (...) {
    EVP_MD_CTX_free(running_);
    EVP_MD_CTX_free(finishing_);
    throw;
  }
}

template <class Traits, class Interface>
ChecksumImpl<Traits, Interface>::~ChecksumImpl() {
  // EVP_MD_CTX_free wipes the state before releasing it.
  EVP_MD_CTX_free(running_);
  EVP_MD_CTX_free(finishing_);
  // The last digest is also wiped, since it stays in the object after getDigest.
  OPENSSL_cleanse(digest_, sizeof digest_);
}

template <class Traits, class Interface>
void ChecksumImpl<Traits, Interface>::reset() {
  // Re-initialising the running context drops all data fed so far.
  if (EVP_DigestInit_ex(running_, Traits::getAlgorithm(), nullptr) != 1) {
    throwDigestFailure("Orvane::ChecksumImpl::reset", "EVP_DigestInit_ex");
  }
}

template <class Traits, class Interface>
void ChecksumImpl<Traits, Interface>::update(const String& text) {
  const int32_t length = text.getLength();
  if (length > 0) update(text.getBuffer(), size_t(length));
}

template <class Traits, class Interface>
void ChecksumImpl<Traits, Interface>::update(const void* data, size_t length) {
  // Empty input makes no EVP call, so a zero length never reaches EVP_DigestUpdate.
  if (length == 0) return;
  if (EVP_DigestUpdate(running_, data, length) != 1) {
    throwDigestFailure("Orvane::ChecksumImpl::update", "EVP_DigestUpdate");
  }
}

template <class Traits, class Interface>
const uint8_t* ChecksumImpl<Traits, Interface>::getDigest() {
  unsigned int size = 0;
  // The digest is finished on a copy, so the running state is kept: update("ab"), getDigest,
  // update("c"), getDigest gives the digest of "abc" the second time.
  if (EVP_MD_CTX_copy_ex(finishing_, running_) != 1) {
    throwDigestFailure("Orvane::ChecksumImpl::getDigest", "EVP_MD_CTX_copy_ex");
  }
  // Each call overwrites digest_, so the returned pointer holds the newest digest until the next
  // call or destruction.
  if (EVP_DigestFinal_ex(finishing_, digest_, &size) != 1 || size != Traits::kDigestSize) {
    throwDigestFailure("Orvane::ChecksumImpl::getDigest", "EVP_DigestFinal_ex");
  }
  return digest_;
}

// The members are defined only in this file, so these three instantiations are the ones the create
// functions below can build.
template class ChecksumImpl<MD5Traits, MD5Checksum>;
template class ChecksumImpl<SHA1Traits, SHA1Checksum>;
template class ChecksumImpl<SHA256Traits, SHA256Checksum>;

AutoPtr<MD5Checksum> MD5Checksum::create() { return new ChecksumImpl<MD5Traits, MD5Checksum>(); }
AutoPtr<SHA1Checksum> SHA1Checksum::create() { return new ChecksumImpl<SHA1Traits, SHA1Checksum>(); }
AutoPtr<SHA256Checksum> SHA256Checksum::create() { return new ChecksumImpl<SHA256Traits, SHA256Checksum>(); }

}  // namespace Orvane
