// build/pixfold under signals, in the optimised tree (label large): runs of 50 small pages ended
// at ten moments by SIGKILL and by the stop signals, runs of 30 pages signalled while they write,
// a closed standard output, and a stop request during one huge page.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../orv_baselib/orv_test_util.h"
#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

// Every page of `djvu` rendered by ddjvu into the folder `into` as page1.ppm, page2.ppm, ...; the
// pages' bytes in order. Fails the test when ddjvu cannot render every page.
std::vector<std::vector<uint8_t>> renderAll(const std::string& djvu, const std::string& into, int pages) {
  std::vector<std::vector<uint8_t>> out;
  if (!run("rm -f " + quote(into) + "/page*.ppm && ddjvu -format=ppm -eachpage " + quote(djvu) + " " +
           quote(into + "/page%d.ppm"))) {
    return out;
  }
  for (int i = 1; i <= pages; ++i) out.push_back(readFile(into + "/page" + std::to_string(i) + ".ppm"));
  return out;
}

// A run of 50 small pages onto an existing output and onto a new one, ended at ten moments spread
// over it (after the 1st to the 50th "Processing:" line, then through the writing of the document
// and its commit, by the time that an uninterrupted run takes for them) by SIGKILL, which nothing
// can catch, and by SIGUSR1 and SIGALRM, which stop the run as SIGTERM does. Afterwards the output
// is the old document, byte for byte, or a whole new one whose every page ddjvu renders as those
// of an uninterrupted run, and the folder holds nothing but the inputs and the output.
TEST(PixfoldSignals, EveryEndingOfARunLeavesTheOldOrAWholeNewOutputAndNothingElse) {
  for (const char* tool : {"convert", "ddjvu", "djvused"}) ASSERT_TRUE(requireTool(tool));
  constexpr int kPages = 50;
  TempDir dir, renders;
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && convert -size 120x90 -seed 3 plasma: +dither a.png && "
                  "convert -size 120x90 gradient:white-black -fill black -draw 'rectangle 10,10 50,40' b.png"));
  std::vector<std::string> args;
  for (int i = 0; i < kPages; ++i) args.push_back(i % 2 ? "b.png" : "a.png");
  args.push_back("out.djvu");
  const std::vector<std::string> inputs = {"a.png", "b.png"};
  // The old document (3 pages), and the pages of an uninterrupted run. The reference run measures
  // how long the document's writing and commit take after the last page.
  ASSERT_EQ(runPixfold(dir.path(), {"b.png", "a.png", "b.png", "old.djvu"}).exitCode, 0);
  const std::vector<uint8_t> old = readFile(dir.file("old.djvu"));
  double tailSeconds = 0;
  {
    PixfoldProcess p(dir.path(), args);
    ASSERT_TRUE(p.waitForOutput("  - OK.\n", kPages, 120)) << p.output();
    const auto last = std::chrono::steady_clock::now();
    const RunResult r = p.wait();
    tailSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - last).count();
    ASSERT_EQ(r.exitCode, 0) << r.out;
  }
  ASSERT_EQ(pageCount(dir.file("out.djvu")), kPages);
  const std::vector<std::vector<uint8_t>> whole = renderAll(dir.file("out.djvu"), renders.path(), kPages);
  ASSERT_EQ(whole.size(), size_t(kPages));
  ASSERT_EQ(std::rename(dir.file("out.djvu").c_str(), dir.file("whole.djvu").c_str()), 0);
  // The moments: after the Nth "Processing:" line, or after the last "  - OK." line and a share of
  // the tail (in tenths; above ten the run has surely ended).
  struct Moment {
    int processed;
    int tailTenths;
  };
  const Moment moments[] = {{1, -1}, {13, -1}, {25, -1}, {38, -1}, {kPages, -1},
                            {kPages, 0}, {kPages, 3}, {kPages, 6}, {kPages, 9}, {kPages, 15}};
  int old_ = 0, fresh = 0;
  for (int signal : {SIGKILL, SIGUSR1, SIGALRM}) {
    for (bool existing : {true, false}) {
      for (const Moment& m : moments) {
        const std::string what = std::string(strsignal(signal)) + (existing ? ", existing output" : ", new output") +
                                 ", after " + std::to_string(m.processed) + " pages" +
                                 (m.tailTenths < 0 ? "" : " and " + std::to_string(m.tailTenths) + "/10 of the tail");
        SCOPED_TRACE(what);
        if (existing) writeFile(dir.file("out.djvu"), old);
        PixfoldProcess p(dir.path(), args);
        if (m.tailTenths < 0) {
          ASSERT_TRUE(p.waitForOutput("Processing:", m.processed, 120)) << p.output();
        } else {
          ASSERT_TRUE(p.waitForOutput("  - OK.\n", kPages, 120)) << p.output();
          std::this_thread::sleep_for(std::chrono::duration<double>(tailSeconds * m.tailTenths / 10));
        }
        p.kill(signal);
        const RunResult r = p.wait();
        if (r.exitCode == 0) {
          EXPECT_EQ(r.out.find("Error:"), std::string::npos) << r.out;
        } else if (signal == SIGKILL) {
          EXPECT_EQ(r.signal, SIGKILL) << r.out;
        } else {
          EXPECT_EQ(r.exitCode, 1) << r.out;
          EXPECT_NE(r.out.find("Interrupted by signal " + std::to_string(signal) + "."), std::string::npos) << r.out;
        }
        std::vector<std::string> expected = inputs;
        const bool left = exists(dir.file("out.djvu"));
        if (left) expected.push_back("out.djvu");
        expected.insert(expected.end(), {"old.djvu", "whole.djvu"});
        std::vector<std::string> names = listFolder(dir.path());
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        if (!left) {
          EXPECT_FALSE(existing) << "the old output is gone";
          EXPECT_NE(r.exitCode, 0) << r.out;
          continue;
        }
        if (existing && readFile(dir.file("out.djvu")) == old) {
          EXPECT_NE(r.exitCode, 0) << "a run that ended well left the old output";
          ++old_;
        } else {
          ++fresh;
          EXPECT_EQ(pageCount(dir.file("out.djvu")), kPages);
          EXPECT_TRUE(renderAll(dir.file("out.djvu"), renders.path(), kPages) == whole) << "not the whole new document";
        }
        unlink(dir.file("out.djvu").c_str());
      }
    }
  }
  std::printf("%d runs left the old output, %d a whole new one\n", old_, fresh);
  EXPECT_GT(fresh, 0) << "no ending came after the commit";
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
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPIPE, SIGXFSZ}) {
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

// A stop request during one huge page (about 13 s of work) ends the run, whatever step the page is
// in: the long steps (decoding rows, segmentation, clean-up passes, subsampling, wavelet passes,
// shape extraction) check it between rows. How soon is measured by bench/stop_bench.cpp (HugePage):
// within 150 ms at any of these moments. The bound here is a hang guard, which a stop left to the end
// of the page still fails at the first three moments.
TEST(PixfoldSignals, AStopDuringAHugePageEndsTheRunWhateverStepThePageIsIn) {
  TempDir dir;
  ASSERT_TRUE(writeStrokePage(dir.file("huge.pgm"), 20000));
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
    EXPECT_LT(seconds, kStopHangGuardSeconds);
    EXPECT_FALSE(exists(dir.file("out.djvu")));
    EXPECT_FALSE(hasWorkingFile(dir.path()));
  }
}

}  // namespace
}  // namespace pixfold_test
