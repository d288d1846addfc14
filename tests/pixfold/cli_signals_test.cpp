// build/pixfold under signals, in the optimised tree (label large): runs of 30 pages signalled
// while they write, a closed standard output, and a stop request during one huge page.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "../orv_baselib/orv_test_util.h"
#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

// The same page `count` times, then the output.
std::vector<std::string> pagesInto(const std::string& input, int count, const std::string& output) {
  std::vector<std::string> args(size_t(count), input);
  args.push_back(output);
  return args;
}

// A closed standard output does not stop the conversion: SIGPIPE is ignored and the document is
// written whole.
TEST(PixfoldSignals, AClosedStandardOutputDoesNotStopTheRun) {
  for (const char* tool : {"convert", "ddjvu", "djvused"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && convert -size 300x400 -seed 5 plasma: +dither a.png"));
  std::string command = "cd " + quote(dir.path()) + " && { " + quote(PIXFOLD_EXE);
  for (const std::string& arg : pagesInto("a.png", 30, "out.djvu")) command += " " + quote(arg);
  command += "; echo $? > status; } | head -1";
  std::string out;
  ASSERT_EQ(orv_test::runCapture(command, &out), 0);
  EXPECT_EQ(out, "Processing: a.png (1/1)\n");
  EXPECT_EQ(readFile(dir.file("status")), std::vector<uint8_t>({'0', '\n'}));
  EXPECT_EQ(pageCount(dir.file("out.djvu")), 30);
  EXPECT_TRUE(run("ddjvu -format=pgm -eachpage " + quote(dir.file("out.djvu")) + " " + quote(dir.file("p%d.pgm"))));
  EXPECT_FALSE(hasWorkingFile(dir.path()));
}

// Signals after the last page, while the document is put together and written: the stop signals
// end the run leaving the old document, the ignored ones change nothing; never a working file.
TEST(PixfoldSignals, SignalsWhileWritingLeaveNoWorkingFile) {
  for (const char* tool : {"convert", "djvused"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && convert -size 600x800 -seed 5 plasma: +dither a.png"));
  ASSERT_EQ(runPixfold(dir.path(), {"a.png", "out.djvu"}).exitCode, 0);
  const std::vector<uint8_t> old = readFile(dir.file("out.djvu"));
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(strsignal(signal));
    PixfoldProcess p(dir.path(), pagesInto("a.png", 30, "out.djvu"));
    ASSERT_TRUE(p.waitForOutput("  - OK.\n", 30, 120)) << p.output();
    p.kill(signal);
    const RunResult r = p.wait();
    EXPECT_EQ(r.signal, 0) << r.out;
    if (r.exitCode == 1) {
      EXPECT_TRUE(signal != SIGPIPE && signal != SIGXFSZ) << r.out;
      EXPECT_NE(r.out.find("Interrupted by signal " + std::to_string(signal)), std::string::npos) << r.out;
      EXPECT_TRUE(readFile(dir.file("out.djvu")) == old);
    } else {
      // Only a signal that came after the commit lets the run end well.
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_EQ(pageCount(dir.file("out.djvu")), 30);
    }
    EXPECT_FALSE(hasWorkingFile(dir.path()));
    writeFile(dir.file("out.djvu"), old);
  }
}

// A stop request during one huge page ends the run within a second, whatever step the page is in:
// the long steps (decoding rows, segmentation, clean-up passes, subsampling, wavelet passes, shape
// extraction) check it between rows.
TEST(PixfoldSignals, AStopDuringAHugePageEndsTheRunWithinASecond) {
  TempDir dir;
  constexpr uint32_t kSide = 20000;
  {
    // Grey paper with rows of dark strokes.
    const std::string header = "P5\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n255\n";
    FILE* f = fopen(dir.file("huge.pgm").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(header.data(), 1, header.size(), f);
    std::vector<uint8_t> row(kSide);
    for (uint32_t y = 0; y < kSide; ++y) {
      for (uint32_t x = 0; x < kSide; ++x) row[x] = (y % 40 < 6 && x % 30 < 18) ? 30 : uint8_t(200 + (x + y) % 40);
      ASSERT_EQ(fwrite(row.data(), 1, row.size(), f), row.size());
    }
    ASSERT_EQ(fclose(f), 0);
  }
  for (double after : {0.5, 2.0, 6.0, 12.0}) {
    SCOPED_TRACE(testing::Message() << "SIGINT " << after << " s into the page");
    PixfoldProcess p(dir.path(), {"-doc", "huge.pgm", "out.djvu"});
    ASSERT_TRUE(p.waitForOutput("Processing: huge.pgm (1/1)\n", 1, 30)) << p.output();
    usleep(useconds_t(after * 1e6));
    const auto sent = std::chrono::steady_clock::now();
    p.kill(SIGINT);
    const RunResult r = p.wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("Interrupted by signal 2."), std::string::npos) << r.out;
    EXPECT_LT(seconds, 1.0);
    EXPECT_FALSE(exists(dir.file("out.djvu")));
    EXPECT_FALSE(hasWorkingFile(dir.path()));
  }
}

}  // namespace
}  // namespace pixfold_test
