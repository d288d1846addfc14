// libcrypto through dlopen: one table of functions, filled once.
#include "orv_libcrypto_api.h"

#include "orv_library_posix.h"

namespace _Orv_Internal_NS_ {

namespace {

// Shared by every call of libcrypto: the flag makes the load run once, and gApi receives the table
// only after every function was found, so a failed load leaves it as it was.
Orvane::OnceFlag gLoadOnce;
LibcryptoApi gApi;

// The field name serves both as the symbol string and as the member to fill, so the looked-up name
// and the slot cannot differ.
#define ORV_FIND(name) findFunction(library, #name, api.name)

const char* fill(void* library, void* table) {
  LibcryptoApi& api = *static_cast<LibcryptoApi*>(table);
  // Every lookup runs before firstMissing chooses, because the initializer list evaluates all
  // entries; it reports the first absent name in table order, e.g. with BIO_free and X509_free
  // both absent, "BIO_free".
  return firstMissing({
      ORV_FIND(EVP_aes_256_gcm),
      ORV_FIND(EVP_CIPHER_CTX_new),
      ORV_FIND(EVP_CIPHER_CTX_free),
      ORV_FIND(EVP_CIPHER_CTX_ctrl),
      ORV_FIND(EVP_CipherInit_ex),
      ORV_FIND(EVP_CipherUpdate),
      ORV_FIND(EVP_EncryptUpdate),
      ORV_FIND(EVP_EncryptFinal_ex),
      ORV_FIND(EVP_DecryptUpdate),
      ORV_FIND(EVP_DecryptFinal_ex),
      ORV_FIND(BIO_new_mem_buf),
      ORV_FIND(BIO_free),
      ORV_FIND(PEM_read_bio_X509),
      ORV_FIND(PEM_read_bio_PrivateKey),
      ORV_FIND(X509_free),
      ORV_FIND(EVP_PKEY_free),
      ORV_FIND(X509_check_private_key),
      ORV_FIND(X509_get_subject_name),
      ORV_FIND(X509_NAME_entry_count),
      ORV_FIND(X509_NAME_get_entry),
      ORV_FIND(X509_NAME_ENTRY_get_data),
      ORV_FIND(ASN1_STRING_to_UTF8),
      ORV_FIND(CRYPTO_free),
      ORV_FIND(ERR_get_error),
      ORV_FIND(ERR_clear_error),
      ORV_FIND(ERR_error_string_n),
  });
}

#undef ORV_FIND

}  // namespace

// The reference stays valid for the whole run, since gApi is static and a successfully opened
// library is never closed.
const LibcryptoApi& libcrypto() {
  return openLibraryOnce(gLoadOnce, gApi, kLibcryptoSoname, "Protected texts and client certificates need", fill);
}

}  // namespace _Orv_Internal_NS_
