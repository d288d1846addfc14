// Libraries opened by soname, with one failure text for all of them.
#include "orv_library_posix.h"

#include <cstring>
#include <mutex>

#include "orv_error.h"
#include "orv_string.h"

namespace _Orv_Internal_NS_ {

namespace {

// Guards the replacement pair, which a test may set while another thread opens a library.
std::mutex gReplacementMutex;
const char* gReplaced = nullptr;
const char* gReplacement = nullptr;

// The replacement applies only when both pointers are set and the soname matches exactly, so a
// null replacement makes the real soname open again.
const char* sonameToOpen(const char* soname) {
  std::lock_guard<std::mutex> lock(gReplacementMutex);
  return gReplaced && gReplacement && std::strcmp(gReplaced, soname) == 0 ? gReplacement : soname;
}

}  // namespace

void openLibrary(const char* soname, const char* user, const char* (*fill)(void* library, void* table), void* table) {
  const char* name = sonameToOpen(soname);
  // Clears any earlier dlerror text, so that the text read after a failed dlopen belongs to this
  // call.
  dlerror();
  // RTLD_LOCAL: the library's symbols serve the lookups of `fill` alone.
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  Orvane::String reason;
  if (!library) {
    const char* error = dlerror();
    reason = Orvane::String(Orvane::Utf8Str(error ? error : "dlopen failed"));
  } else if (const char* missing = fill(library, table)) {
    reason = Orvane::String::format("%s has no %s", name, missing);
    // The table may already hold some addresses from this handle; openLibraryOnce throws away the
    // local table it was filling.
    dlclose(library);
  } else {
    return;
  }
  // Example: "Protected texts and client certificates need libcrypto.so.3, which cannot be loaded:
  // libcrypto.so.3 has no BIO_free".
  ORV_THROW("_Orv_Internal_NS_::openLibrary", Orvane::errInitializationFailed,
            Orvane::String::format("%s %s, which cannot be loaded: %s", user, name, reason.c_str()));
}

// Only the pointers are stored, not copies, so both strings must outlive every later open that
// reads them.
void setLibraryReplacementForTest(const char* soname, const char* replacement) {
  std::lock_guard<std::mutex> lock(gReplacementMutex);
  gReplaced = soname;
  gReplacement = replacement;
}

}  // namespace _Orv_Internal_NS_
