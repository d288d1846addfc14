// Encoding speed against the `bzz` program: at most twice its time on 1 MiB of text or random
// bytes. Runs in the optimised tree only (label large).
#include <gtest/gtest.h>

#include <chrono>

#include "bzz_test_util.h"

namespace {

const size_t kMiB = 1 << 20;

// Wall time of the fastest of three runs of a command.
double fastestRun(const std::string& command) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(command), 0) << command;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

TEST(BzzSpeed, EncodingTakesAtMostTwiceTheTimeOfBzz) {
  const std::string bzz = findOnPath("bzz");
  ASSERT_FALSE(bzz.empty()) << "the oracle `bzz` is not on PATH (Debian package djvulibre-bin)";
  TempDir dir;
  for (const auto& [name, input] : {std::pair{"text", textBytes(kMiB)}, std::pair{"random", randomBytes(kMiB)}}) {
    SCOPED_TRACE(name);
    writeFile(dir.path("in"), input);
    const double theirs = fastestRun(bzz + " -e '" + dir.path("in") + "' '" + dir.path("theirs") + "'");
    const double ours = fastestRun(std::string(ORV_PF_BZZ) + " -e '" + dir.path("in") + "' '" + dir.path("ours") + "'");
    EXPECT_LE(ours, 2 * theirs) << "ours " << ours << " s, bzz " << theirs << " s";
  }
}

}  // namespace
