// libcurl opened by its soname at the HTTP client's first use, so that a run that opens no URL maps
// neither it nor the libraries it needs (TLS, Kerberos, LDAP, SSH, ...).
#pragma once

#include <curl/curl.h>

namespace _Orv_Internal_NS_ {

// The libcurl functions the HTTP client calls, with the types of the headers it is built against.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// The library opened: the ABI of the headers (Debian's libcurl4 packages).
constexpr char kCurlSoname[] = "libcurl.so.4";

// The functions. The first call opens the library and looks them all up (under a call-once, so
// threads may race to it); the library is never closed. When it or one of the functions cannot be
// had, throws errInitializationFailed "HTTP needs <soname>, which cannot be loaded: <reason>", and
// the next call tries again.
const CurlApi& curlApi();

}  // namespace _Orv_Internal_NS_
