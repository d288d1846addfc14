// Client certificates for TLS: PEM files (certificate and key) in the user's folder, chosen by
// the attribute values of their subject, read with libcrypto (opened at the first look).
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "orv_diskstorage.h"
#include "orv_http_internal.h"
#include "posix/orv_libcrypto_api.h"

namespace _Orv_Internal_NS_ {

namespace {

using Orvane::ByteArray;
using Orvane::String;
using Orvane::Utf8Str;

// The whole file into `out` when it is a regular file only its owner may use and not too large.
bool readPrivateFile(const String& path, ByteArray& out) {
  // O_NONBLOCK keeps the open from waiting on a FIFO or device, and fstat on the open descriptor
  // checks the very file that is then read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  // Any group or other permission bit refuses the file: mode 0600 passes, 0640 fails.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0 &&
            uint64_t(st.st_size) <= kMaxClientCertFileBytes;
  if (ok) {
    out.setSecure(true);
    out.setSize(uint32_t(st.st_size), uint32_t(st.st_size) + 1);
    size_t done = 0;
    // Reads until st_size bytes are in; EINTR retries, while an error or an early end of file
    // fails the whole load.
    while (ok && done < out.getSize()) {
      const ssize_t n = read(fd, out.getBuffer() + done, out.getSize() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += size_t(n);
    }
  }
  close(fd);
  return ok;
}

// True when any subject attribute value, as UTF-8, contains `wanted` as bytes: "alice" matches a
// CN of "alice-laptop". Values that fail to convert are skipped.
bool subjectHolds(X509* cert, const String& wanted) {
  const LibcryptoApi& ssl = libcrypto();
  const X509_NAME* name = ssl.X509_get_subject_name(cert);
  for (int i = 0; name && i < ssl.X509_NAME_entry_count(name); ++i) {
    const ASN1_STRING* value = ssl.X509_NAME_ENTRY_get_data(ssl.X509_NAME_get_entry(name, i));
    unsigned char* utf8 = nullptr;
    const int n = ssl.ASN1_STRING_to_UTF8(&utf8, value);
    if (n < 0) continue;
    const bool hit = memmem(utf8, size_t(n), wanted.getBuffer(), size_t(wanted.getLength())) != nullptr;
    ssl.CRYPTO_free(utf8, OPENSSL_FILE, OPENSSL_LINE);
    if (hit) return true;
  }
  return false;
}

// An encrypted key is never unlocked: OpenSSL would otherwise ask on the terminal.
int noPassword(char*, int, int, void*) { return 0; }

// Two BIOs over the same bytes because each PEM read consumes its BIO, so the first certificate
// and the first private key are found in either order.
bool holdsMatchingPair(const ByteArray& pem, const String& wanted) {
  const LibcryptoApi& ssl = libcrypto();
  BIO* certBio = ssl.BIO_new_mem_buf(pem.getBuffer(), int(pem.getSize()));
  BIO* keyBio = ssl.BIO_new_mem_buf(pem.getBuffer(), int(pem.getSize()));
  X509* cert = certBio ? ssl.PEM_read_bio_X509(certBio, nullptr, noPassword, nullptr) : nullptr;
  EVP_PKEY* key = keyBio ? ssl.PEM_read_bio_PrivateKey(keyBio, nullptr, noPassword, nullptr) : nullptr;
  // The pair counts only when the key belongs to the certificate's public key.
  const bool ok = cert && key && subjectHolds(cert, wanted) && ssl.X509_check_private_key(cert, key) == 1;
  ssl.EVP_PKEY_free(key);
  ssl.X509_free(cert);
  ssl.BIO_free(keyBio);
  ssl.BIO_free(certBio);
  // Leaves no failed parse on the thread's OpenSSL error queue for later TLS calls.
  ssl.ERR_clear_error();
  return ok;
}

// Case-sensitive: "cert.PEM" is skipped.
bool endsWithPem(const String& path) {
  static constexpr char kSuffix[] = ".pem";
  const int32_t n = path.getLength();
  return n > 4 && memcmp(path.getBuffer() + n - 4, kSuffix, 4) == 0;
}

}  // namespace

// The home folder comes from the password database for the real user id, not from $HOME; a failed
// lookup or a relative home gives "", which loadClientCertificate refuses.
String defaultClientCertDirectory() {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[16384];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/') {
    return String();
  }
  return String(found->pw_dir) + String(Utf8Str("/.config/Orvane/client-certs"));
}

// The first file in enumeration order that passes wins; other files are skipped, and an
// Orvane::Exception from the enumeration gives false.
bool loadClientCertificate(const String& directory, const String& wanted, ByteArray& pem) {
  if (directory.isEmpty() || wanted.isEmpty()) return false;
  try {
    Orvane::DirectoryEnumerator* names = Orvane::DirectoryEnumerator::create(directory);
    bool found = false;
    for (String path = names->next(); !found && !path.isEmpty(); path = names->next()) {
      if (!endsWithPem(path)) continue;
      ByteArray bytes;
      if (readPrivateFile(path, bytes) && holdsMatchingPair(bytes, wanted)) {
        pem.setSecure(true);
        pem = std::move(bytes);
        found = true;
      }
    }
    names->destroy();
    return found;
  } catch (const Orvane::Exception&) {
    return false;
  }
}

}  // namespace _Orv_Internal_NS_
