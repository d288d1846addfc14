// Platform libraries opened at run time by their sonames, for what only some runs need: a program
// that never uses them maps neither them nor the libraries they pull in.
#pragma once

#include <dlfcn.h>

#include <initializer_list>

#include "orv_autoptr.h"

namespace _Orv_Internal_NS_ {

// Opens `soname` (never closed) and calls `fill(library, table)`, which looks up the functions of
// `table` with findFunction and returns the name of the first one missing, or null. A library that
// cannot be opened or lacks a function throws errInitializationFailed "<user> <soname>, which
// cannot be loaded: <reason>", `user` saying who needs it ("HTTP needs").
void openLibrary(const char* soname, const char* user, const char* (*fill)(void* library, void* table), void* table);

// `table` filled by openLibrary at the first call for `once` (a call-once: threads may race to it,
// and a failure is tried again at the next call); the same table at every later call.
template <class Api>
const Api& openLibraryOnce(Orvane::OnceFlag& once, Api& table, const char* soname, const char* user,
                           const char* (*fill)(void* library, void* table)) {
  Orvane::callOnce(once, [&] {
    Api filled;
    openLibrary(soname, user, fill, &filled);
    table = filled;
  });
  return table;
}

// Puts the address of the function `name` of `library` into `slot`; returns null, or `name` when
// the library has no such function.
template <class F>
const char* findFunction(void* library, const char* name, F& slot) {
  void* symbol = dlsym(library, name);
  slot = reinterpret_cast<F>(symbol);
  return symbol ? nullptr : name;
}

// The first name that is not null (the first missing function of a table), or null.
inline const char* firstMissing(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (name) return name;
  }
  return nullptr;
}

// Test switch: a later openLibrary of `soname` opens `replacement` instead (null: `soname` again).
void setLibraryReplacementForTest(const char* soname, const char* replacement);

}  // namespace _Orv_Internal_NS_
