// Platform services: SSE2 test, data directory, warnings and module names.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "orv_win32util.h"

namespace {

// True when the "flags" line of /proc/cpuinfo lists sse2; the file must be readable.
bool cpuinfoHasSSE2() {
  std::ifstream in("/proc/cpuinfo");
  EXPECT_TRUE(in.good()) << "/proc/cpuinfo cannot be read: no oracle for the SSE2 flag";
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::string w;
    while (words >> w)
      if (w == "sse2") return true;
    return false;
  }
  return false;
}

}  // namespace

TEST(PlatformUtil, HasSSE2FollowsCpuinfoAndTheTestSwitch) {
  EXPECT_EQ(Orvane_Win32::hasSSE2(), cpuinfoHasSSE2());
  _Orv_Internal_NS_::setForceNoSSE2(true);
  EXPECT_FALSE(Orvane_Win32::hasSSE2());
  _Orv_Internal_NS_::setForceNoSSE2(false);
  EXPECT_EQ(Orvane_Win32::hasSSE2(), cpuinfoHasSSE2());
}
