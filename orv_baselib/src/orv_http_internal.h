// Internal interface of the HTTP client's Linux layer: client certificates from PEM files.
#pragma once

#include "orv_memory.h"
#include "orv_string.h"

namespace _Orv_Internal_NS_ {

// The user's folder of client certificates, ~/.config/Orvane/client-certs with the home from the
// password database; empty when there is none.
Orvane::String defaultClientCertDirectory();

// Fills `pem` (marked secure) with the bytes of the first file "*.pem" in `directory`, in byte
// order of the names, that holds a certificate with an attribute value of its subject containing
// `wanted` and the private key of that certificate (unencrypted). Files that group or others may
// read or write, and files of more than kMaxClientCertFileBytes, are skipped. False when there is
// none; never throws.
bool loadClientCertificate(const Orvane::String& directory, const Orvane::String& wanted, Orvane::ByteArray& pem);

// A certificate chain with its key takes a few KiB; larger files are no client certificates.
constexpr size_t kMaxClientCertFileBytes = 1 << 20;

}  // namespace _Orv_Internal_NS_
