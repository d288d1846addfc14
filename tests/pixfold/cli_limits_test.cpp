// build/pixfold within an address-space limit: headers that claim more than their data can fill,
// or more than the frame limits, fail at once naming the file, before memory is taken.
//
// These cases run in both trees: under the sanitizers with their stand-in for the limit, and,
// labelled large, in the optimised tree under a real RLIMIT_AS with the resident set measured.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_test_util.h"
#include "imaging_fixtures.h"

#ifndef PIXFOLD_LIMITS_SUITE
#define PIXFOLD_LIMITS_SUITE PixfoldLimits
#endif

namespace pixfold_test {
namespace {

// The address space a run gets: far below what any of the claims would take.
constexpr uint64_t kAddressLimit = uint64_t(1) << 30;
// A hang guard, not a speed bound: a header fails in well under a second, also under the
// sanitizers; the bound leaves room for a loaded machine and names the file that hung.
constexpr double kHangGuardSeconds = 60;
// What a run that fails at the header may hold at its peak.
constexpr long kMaxPeakRssKb = 100 * 1024;

TEST(PIXFOLD_LIMITS_SUITE, HostileHeadersFailAtOnceNamingTheFile) {
  TempDir dir;
  const std::vector<HostileFile> files = makeHostileHeaders(dir.path());
  ASSERT_FALSE(files.empty());
  for (const HostileFile& f : files) {
    SCOPED_TRACE(std::string(f.name) + ": " + f.what);
    const RunResult r = runPixfoldWithin(dir.path(), {f.name, "out.djvu"}, kAddressLimit);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_LT(r.seconds, kHangGuardSeconds);
    // The call's text ("Open failed: NAME", "...GetFrame(0) failed."), then the layer's reason,
    // which starts with the file's name.
    EXPECT_NE(r.out.find(": " + f.name + ": "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  - OK."), std::string::npos) << r.out;
    EXPECT_FALSE(exists(dir.file("out.djvu")));
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory grows with what is allocated, so the peak is measured here.
    EXPECT_LT(r.peakRssKb, kMaxPeakRssKb);
#endif
  }
}

#if defined(PIXFOLD_LARGE_TESTS)
// A frame of 16000 x 16000 grey whose PNG is 250 kB: the data proves the claim, the page converts.
TEST(PIXFOLD_LIMITS_SUITE, LargeFrameBackedByItsDataConverts) {
  for (const char* tool : {"pgmmake", "pnmtopng", "djvudump"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && pgmmake 1 16000 16000 | pnmtopng -compression 9 > white.png"));
  const RunResult r = runPixfold(dir.path(), {"-bitonal", "white.png", "out.djvu"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("  - OK."), std::string::npos) << r.out;
  const std::vector<DumpForm> forms = dumpDocument(dir.file("out.djvu"));
  ASSERT_EQ(forms.size(), 1u);
  const DumpChunk* info = forms[0].find("INFO");
  ASSERT_NE(info, nullptr);
  uint32_t w = 0, h = 0, dpi = 0;
  ASSERT_TRUE(parseInfo(info->text, &w, &h, &dpi));
  EXPECT_EQ(w, 16000u);
  EXPECT_EQ(h, 16000u);
}
#endif

}  // namespace
}  // namespace pixfold_test
