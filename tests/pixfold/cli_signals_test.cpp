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

}  // namespace
}  // namespace pixfold_test
