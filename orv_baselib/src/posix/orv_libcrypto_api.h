// The part of OpenSSL's libcrypto that protected texts and client certificates use, opened by its
// soname at their first use: the converter, which needs them only for HTTP, starts without it.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace _Orv_Internal_NS_ {

struct LibcryptoApi {
  // AES-256-GCM of protected texts.
  decltype(&::EVP_aes_256_gcm) EVP_aes_256_gcm;
  decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new;
  decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free;
  decltype(&::EVP_CIPHER_CTX_ctrl) EVP_CIPHER_CTX_ctrl;
  decltype(&::EVP_CipherInit_ex) EVP_CipherInit_ex;
  decltype(&::EVP_CipherUpdate) EVP_CipherUpdate;
  decltype(&::EVP_EncryptUpdate) EVP_EncryptUpdate;
  decltype(&::EVP_EncryptFinal_ex) EVP_EncryptFinal_ex;
  decltype(&::EVP_DecryptUpdate) EVP_DecryptUpdate;
  decltype(&::EVP_DecryptFinal_ex) EVP_DecryptFinal_ex;
  // PEM certificates and keys.
  decltype(&::BIO_new_mem_buf) BIO_new_mem_buf;
  decltype(&::BIO_free) BIO_free;
  decltype(&::PEM_read_bio_X509) PEM_read_bio_X509;
  decltype(&::PEM_read_bio_PrivateKey) PEM_read_bio_PrivateKey;
  decltype(&::X509_free) X509_free;
  decltype(&::EVP_PKEY_free) EVP_PKEY_free;
  decltype(&::X509_check_private_key) X509_check_private_key;
  decltype(&::X509_get_subject_name) X509_get_subject_name;
  decltype(&::X509_NAME_entry_count) X509_NAME_entry_count;
  decltype(&::X509_NAME_get_entry) X509_NAME_get_entry;
  decltype(&::X509_NAME_ENTRY_get_data) X509_NAME_ENTRY_get_data;
  decltype(&::ASN1_STRING_to_UTF8) ASN1_STRING_to_UTF8;
  decltype(&::CRYPTO_free) CRYPTO_free;
  // The error queue.
  decltype(&::ERR_get_error) ERR_get_error;
  decltype(&::ERR_clear_error) ERR_clear_error;
  decltype(&::ERR_error_string_n) ERR_error_string_n;
};

// The library opened: OpenSSL 3's ABI, that of the headers.
constexpr char kLibcryptoSoname[] = "libcrypto.so.3";

// The functions, opened and looked up at the first call (as curlApi does); failure throws
// errInitializationFailed "Protected texts and client certificates need <soname>, which cannot be
// loaded: <reason>".
const LibcryptoApi& libcrypto();

}  // namespace _Orv_Internal_NS_
