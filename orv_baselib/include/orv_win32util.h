// Platform services of the base library: data directory, SSE2 test, warnings, module names.
#pragma once

#include "orv_string.h"

namespace Orvane_Win32 {

// True when the processor runs SSE2 code (always false off x86-64 and while the internal test switch
// is set). Code with an SSE2 build calls this once per call to choose it.
bool hasSSE2();

}  // namespace Orvane_Win32

namespace _Orv_Internal_NS_ {
// Test switch: while set, hasSSE2 answers false so the plain builds run.
void setForceNoSSE2(bool force);
}  // namespace _Orv_Internal_NS_
