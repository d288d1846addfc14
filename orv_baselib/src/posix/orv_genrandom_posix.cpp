// Random bytes from getrandom, and protected texts: AES-256-GCM (libcrypto, opened at the first
// protected text) under a per-process key kept in locked memory that is left out of core dumps.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "orv_autoptr.h"
#include "orv_error.h"
#include "orv_genrandom.h"
#include "posix/orv_libcrypto_api.h"
#include "posix/orv_posix.h"

namespace Orvane {

namespace {

using _Orv_Internal_NS_::LibcryptoApi;
using _Orv_Internal_NS_::libcrypto;

// AES-256 key, the GCM nonce recommended for random nonces, and the full GCM tag.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// A blob is nonce | ciphertext | tag; the ciphertext has the text's length.
constexpr size_t kBlobOverhead = kNonceSize + kTagSize;
// Bound into every blob as associated data: the description these blobs were made with.
constexpr char kAssociatedData[] = "setEString";

constinit OnceFlag gKeyOnce;
uint8_t* gKey = nullptr;  // one page of its own, made once, never released

// The process's protection key: random bytes in a page of their own, locked into memory so that
// they are never written to swap, and left out of core dumps. Locking is best effort: a process
// whose locked-memory limit is used up still protects its texts.
void makeKey() {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t size = page > 0 ? size_t(page) : 4096;
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) ORV_THROW_ERRNO("on mmap of the protection key");
  madvise(block, size, MADV_DONTDUMP);
  mlock(block, size);
  if (!_Orv_Internal_NS_::fillRandomBytes(block, kKeySize)) {
    const ErrnoSaver saved;
    munmap(block, size);
    ORV_THROW_ERRNO("on getrandom");
  }
  gKey = static_cast<uint8_t*>(block);
}

const uint8_t* protectionKey() {
  callOnce(gKeyOnce, makeKey);
  return gKey;
}

struct FreeCipherContext {
  void operator()(EVP_CIPHER_CTX* ctx) const { libcrypto().EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, FreeCipherContext>;

// OpenSSL's text for its latest error (the queue emptied), or "unknown OpenSSL error".
String takeOpenSslError() {
  const LibcryptoApi& ssl = libcrypto();
  const unsigned long code = ssl.ERR_get_error();
  ssl.ERR_clear_error();
  if (code == 0) return String(Utf8Str("unknown OpenSSL error"));
  char text[256];
  ssl.ERR_error_string_n(code, text, sizeof text);
  return String(Utf8Str(text));
}

[[noreturn]] void throwCipherFailure(const char* func, const char* what) {
  ORV_THROW(func, errOperationFailed, String::format("%s: %s", what, takeOpenSslError().c_str()));
}

// A context set up for AES-256-GCM with the process key and `nonce`, the associated data given.
CipherContext openCipher(bool encrypt, const uint8_t* nonce, const char* func) {
  const LibcryptoApi& ssl = libcrypto();
  const uint8_t* key = protectionKey();
  CipherContext ctx(ssl.EVP_CIPHER_CTX_new());
  if (!ctx) throwCipherFailure(func, "Cannot create a cipher context");
  int n = 0;
  const bool ready =
      ssl.EVP_CipherInit_ex(ctx.get(), ssl.EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
      ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1 &&
      ssl.EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, nonce, encrypt ? 1 : 0) == 1 &&
      ssl.EVP_CipherUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const uint8_t*>(kAssociatedData),
                           int(sizeof kAssociatedData - 1)) == 1;
  if (!ready) throwCipherFailure(func, "Cannot set up the cipher");
  return ctx;
}

}  // namespace

void generateRandomBytes(void* buffer, size_t size) {
  if (size == 0) return;
  if (!_Orv_Internal_NS_::fillRandomBytes(buffer, size)) ORV_THROW_ERRNO("on getrandom");
}

void protectString(const String& text, ByteArray& blob) {
  const int32_t length = text.getLength();
  if (length <= 0) {
    blob.free();
    blob.setSecure(true);
    return;
  }
  constexpr const char* kFunc = "Orvane::protectString";
  // The array refuses a block of 2 GB or more, which bounds the lengths handed to OpenSSL.
  const uint64_t total = uint64_t(length) + kBlobOverhead;
  ByteArray out;
  out.setSecure(true);
  out.setSize(uint32_t(total), uint32_t(total));
  uint8_t* nonce = out.getBuffer();
  uint8_t* cipher = nonce + kNonceSize;
  uint8_t* tag = cipher + length;
  generateRandomBytes(nonce, kNonceSize);
  CipherContext ctx = openCipher(true, nonce, kFunc);
  const LibcryptoApi& ssl = libcrypto();
  int n = 0;
  int last = 0;
  if (ssl.EVP_EncryptUpdate(ctx.get(), cipher, &n, reinterpret_cast<const uint8_t*>(text.getBuffer()), length) != 1 ||
      ssl.EVP_EncryptFinal_ex(ctx.get(), cipher + n, &last) != 1 || n + last != length ||
      ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), tag) != 1) {
    throwCipherFailure(kFunc, "Cannot protect the text");
  }
  blob = std::move(out);
}

ByteArray protectString(const String& text) {
  ByteArray blob;
  protectString(text, blob);
  return blob;
}

String unprotectString(const ByteArray& blob) {
  const uint32_t size = blob.getSize();
  if (size == 0) return String();
  constexpr const char* kFunc = "Orvane::unprotectString";
  if (size < kBlobOverhead) ORV_THROW(kFunc, errDataBroken, "The protected data is too short!");
  const uint32_t length = uint32_t(size - kBlobOverhead);
  const uint8_t* nonce = blob.getBuffer();
  const uint8_t* cipher = nonce + kNonceSize;
  const uint8_t* tag = cipher + length;
  ByteArray plain;
  plain.setSecure(true);
  if (length) plain.setSize(length, length);
  CipherContext ctx = openCipher(false, nonce, kFunc);
  const LibcryptoApi& ssl = libcrypto();
  int n = 0;
  // An update with a null output would be taken as associated data: only with bytes to decipher.
  if (length && (ssl.EVP_DecryptUpdate(ctx.get(), plain.getBuffer(), &n, cipher, int(length)) != 1 ||
                 uint32_t(n) != length)) {
    throwCipherFailure(kFunc, "Cannot unprotect the data");
  }
  if (ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), const_cast<uint8_t*>(tag)) != 1) {
    throwCipherFailure(kFunc, "Cannot unprotect the data");
  }
  int last = 0;
  if (ssl.EVP_DecryptFinal_ex(ctx.get(), plain.getBuffer() + n, &last) != 1 || last != 0) {
    ssl.ERR_clear_error();
    ORV_THROW(kFunc, errDataBroken, "The protected data fails its authentication!");
  }
  if (length == 0) return String();
  return String(Utf8Str(reinterpret_cast<const char*>(plain.getBuffer())), int32_t(length));
}

}  // namespace Orvane
