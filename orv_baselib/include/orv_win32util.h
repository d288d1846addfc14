// Platform services of the base library: data directory, SSE2 test, warnings, module names.
#pragma once

#include <cstdint>

#include "orv_string.h"

namespace Orvane_Win32 {

// The machine-wide data directory of the toolkit (the environment variable ORV_SHARED_DATA_DIR
// when it holds an absolute path, else the build's ORV_SHARED_DATA_DIR), created mode 0755 when
// missing, returned when it is then a directory we may write or read. Otherwise the per-user
// folder ${XDG_DATA_HOME:-$HOME/.local/share}/Orvane (created 0700). "" when neither can be had:
// callers then keep no file there. Never throws.
Orvane::String getSharedDataDirectory();

// True when the processor runs SSE2 code (always false off x86-64 and while the internal test switch
// is set). Code with an SSE2 build calls this once per call to choose it.
bool hasSSE2();

// True when standard error is a terminal, where a warning can be seen.
bool isInteractive();

// When interactive, writes "caption: text\n" to standard error (an empty caption is "Orvane Base
// Library"); then throws Exception with `code` and `text`. Never returns.
[[noreturn]] void warnAndThrow(const Orvane::String& caption, const Orvane::String& text, int32_t code);

// The full path of the executable or shared object that holds `address`; none throws
// errNotFound (12) "Cannot locate the function!".
Orvane::String getModuleNameFromAddress(const void* address);
// The path of the module that holds this library.
Orvane::String getLibraryModuleName();

}  // namespace Orvane_Win32

namespace _Orv_Internal_NS_ {
// Test switch: while set, hasSSE2 answers false so the plain builds run.
void setForceNoSSE2(bool force);
// Test switch: a machine-wide data directory in place of ORV_SHARED_DATA_DIR (the environment's
// and the build's); null restores it.
void setSharedDataDirectoryForTest(const char* path);
// The machine-wide directory getSharedDataDirectory would try first, nothing created.
Orvane::String getMachineDataDirectoryChoice();
}  // namespace _Orv_Internal_NS_
