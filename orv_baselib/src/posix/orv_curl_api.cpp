// libcurl through dlopen: one table of functions, filled once.
#include "orv_curl_api.h"

#include "orv_library_posix.h"

namespace _Orv_Internal_NS_ {

namespace {

// Guards the single filling of gApi, so threads racing to the first call open libcurl once; a
// failed load leaves the next call free to try again.
Orvane::OnceFlag gLoadOnce;
// The table curlApi hands out by reference; its pointers hold only after openLibraryOnce has
// filled it without error.
CurlApi gApi;

// The table comes in untyped so openLibraryOnce can take a fill for any table; here it must be a
// CurlApi.
const char* fill(void* library, void* table) {
  CurlApi& api = *static_cast<CurlApi*>(table);
  // All seventeen lookups run, in order, before firstMissing weighs their results, and its answer
  // goes back to openLibraryOnce.
  return firstMissing({
      findFunction(library, "curl_global_init", api.global_init),
      findFunction(library, "curl_easy_init", api.easy_init),
      findFunction(library, "curl_easy_cleanup", api.easy_cleanup),
      findFunction(library, "curl_easy_setopt", api.easy_setopt),
      findFunction(library, "curl_easy_getinfo", api.easy_getinfo),
      findFunction(library, "curl_easy_pause", api.easy_pause),
      findFunction(library, "curl_easy_strerror", api.easy_strerror),
      findFunction(library, "curl_multi_init", api.multi_init),
      findFunction(library, "curl_multi_cleanup", api.multi_cleanup),
      findFunction(library, "curl_multi_add_handle", api.multi_add_handle),
      findFunction(library, "curl_multi_remove_handle", api.multi_remove_handle),
      findFunction(library, "curl_multi_perform", api.multi_perform),
      findFunction(library, "curl_multi_poll", api.multi_poll),
      findFunction(library, "curl_multi_info_read", api.multi_info_read),
      findFunction(library, "curl_multi_strerror", api.multi_strerror),
      findFunction(library, "curl_slist_append", api.slist_append),
      findFunction(library, "curl_slist_free_all", api.slist_free_all),
  });
}

}  // namespace

// "HTTP needs" opens the failure message, which goes on with kCurlSoname and the reason it cannot
// be loaded.
const CurlApi& curlApi() { return openLibraryOnce(gLoadOnce, gApi, kCurlSoname, "HTTP needs", fill); }

}  // namespace _Orv_Internal_NS_
