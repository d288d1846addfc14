// libcurl through dlopen: one table of functions, filled once.
#include "orv_curl_api.h"

#include <dlfcn.h>

#include <atomic>

#include "orv_autoptr.h"
#include "orv_error.h"
#include "orv_string.h"

namespace _Orv_Internal_NS_ {

namespace {

Orvane::OnceFlag gLoadOnce;
CurlApi gApi;
std::atomic<const char*> gSonameForTest{nullptr};

// The symbol `name` of `library` into `slot`; false when it is missing.
template <class F>
bool lookUp(void* library, const char* name, F& slot) {
  void* symbol = dlsym(library, name);
  slot = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

void load() {
  const char* forTest = gSonameForTest.load();
  const char* soname = forTest ? forTest : kCurlSoname;
  dlerror();
  // RTLD_LOCAL: its symbols serve only the lookups below.
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  const char* missing = nullptr;
  if (library) {
    CurlApi api;
    const struct {
      const char* name;
      bool found;
    } symbols[] = {
        {"curl_global_init", lookUp(library, "curl_global_init", api.global_init)},
        {"curl_easy_init", lookUp(library, "curl_easy_init", api.easy_init)},
        {"curl_easy_cleanup", lookUp(library, "curl_easy_cleanup", api.easy_cleanup)},
        {"curl_easy_setopt", lookUp(library, "curl_easy_setopt", api.easy_setopt)},
        {"curl_easy_getinfo", lookUp(library, "curl_easy_getinfo", api.easy_getinfo)},
        {"curl_easy_pause", lookUp(library, "curl_easy_pause", api.easy_pause)},
        {"curl_easy_strerror", lookUp(library, "curl_easy_strerror", api.easy_strerror)},
        {"curl_multi_init", lookUp(library, "curl_multi_init", api.multi_init)},
        {"curl_multi_cleanup", lookUp(library, "curl_multi_cleanup", api.multi_cleanup)},
        {"curl_multi_add_handle", lookUp(library, "curl_multi_add_handle", api.multi_add_handle)},
        {"curl_multi_remove_handle", lookUp(library, "curl_multi_remove_handle", api.multi_remove_handle)},
        {"curl_multi_perform", lookUp(library, "curl_multi_perform", api.multi_perform)},
        {"curl_multi_poll", lookUp(library, "curl_multi_poll", api.multi_poll)},
        {"curl_multi_info_read", lookUp(library, "curl_multi_info_read", api.multi_info_read)},
        {"curl_multi_strerror", lookUp(library, "curl_multi_strerror", api.multi_strerror)},
        {"curl_slist_append", lookUp(library, "curl_slist_append", api.slist_append)},
        {"curl_slist_free_all", lookUp(library, "curl_slist_free_all", api.slist_free_all)},
    };
    for (const auto& s : symbols) {
      if (!s.found && !missing) missing = s.name;
    }
    if (!missing) {
      gApi = api;
      return;
    }
    dlclose(library);
  }
  const char* error = dlerror();
  const Orvane::String reason = missing ? Orvane::String::format("%s has no %s", soname, missing)
                                        : Orvane::String(Orvane::Utf8Str(error ? error : "dlopen failed"));
  ORV_THROW("_Orv_Internal_NS_::curlApi", Orvane::errInitializationFailed,
            Orvane::String::format("HTTP needs %s, which cannot be loaded: %s", soname, reason.c_str()));
}

}  // namespace

const CurlApi& curlApi() {
  Orvane::callOnce(gLoadOnce, load);
  return gApi;
}

void setCurlSonameForTest(const char* soname) { gSonameForTest.store(soname); }

}  // namespace _Orv_Internal_NS_
