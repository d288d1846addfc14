// build/pixfold while a profile trickles in from a URL (label large): every stop signal ends the run,
// and without one the run ends at the deadline of a profile's answer; either way the folder is left as
// it was. How soon a stop ends the run is measured by bench/stop_bench.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli_http_util.h"
#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

TEST(ProfileUrlSignals, AStopWhileAProfileTricklesEndsTheRunAndLeavesTheFolderAsItWas) {
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "a.png"));
  ASSERT_EQ(runPixfold(dir.path(), {"a.png", "old.djvu"}).exitCode, 0);
  const std::vector<uint8_t> old = readFile(dir.file("old.djvu"));
  orv_test::ScriptedServer server(tricklingProfile());
  const struct {
    int signal;
    double after;        // seconds after the request reached the server
    const char* output;  // an existing output, or a new one
  } cases[] = {
      {SIGTERM, 2.0, "o.djvu"}, {SIGINT, 0.5, "old.djvu"}, {SIGHUP, 0.5, "o.djvu"}, {SIGQUIT, 0.5, "old.djvu"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(strsignal(k.signal));
    const std::vector<std::string> before = listFolder(dir.path());
    const size_t requests = server.requests().size();
    PixfoldProcess p(dir.path(), {"-profxml", server.url("/x"), "a.png", k.output});
    const auto started = std::chrono::steady_clock::now();
    while (server.requests().size() == requests &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(server.requests().size(), requests) << "the profile was never asked for";
    usleep(useconds_t(k.after * 1e6));
    const auto sent = std::chrono::steady_clock::now();
    p.kill(k.signal);
    // A run that goes on is killed, and fails the test.
    if (!p.waitForOutput("Error:", 1, kStopHangGuardSeconds)) p.kill(SIGKILL);
    const RunResult r = p.wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_LT(seconds, kStopHangGuardSeconds);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("Interrupted by signal " + std::to_string(k.signal) + "."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Processing:"), std::string::npos) << r.out;
    EXPECT_EQ(listFolder(dir.path()), before);
    EXPECT_EQ(readFile(dir.file("old.djvu")), old);
  }
}

// Without a stop the trickle holds the run only until the deadline of a profile's whole answer (120 s),
// which the one error line names; the existing output stays as it was.
TEST(ProfileUrlSignals, WithoutAStopATricklingProfileEndsAtItsDeadline) {
  constexpr double kDeadlineSeconds = 120.0;
  constexpr double kHangGuardSeconds = 200.0;
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "a.png"));
  ASSERT_EQ(runPixfold(dir.path(), {"a.png", "old.djvu"}).exitCode, 0);
  const std::vector<uint8_t> old = readFile(dir.file("old.djvu"));
  const std::vector<std::string> before = listFolder(dir.path());
  orv_test::ScriptedServer server(tricklingProfile());
  const auto started = std::chrono::steady_clock::now();
  PixfoldProcess p(dir.path(), {"-profxml", server.url("/x"), "a.png", "old.djvu"});
  if (!p.waitForOutput("Error:", 1, kHangGuardSeconds)) p.kill(SIGKILL);
  const RunResult r = p.wait();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(seconds, kDeadlineSeconds);
  EXPECT_LT(seconds, kHangGuardSeconds);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(errorLineCount(r.out), 1) << r.out;
  EXPECT_NE(r.out.find(server.url("/x") + ": "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("No whole answer within the deadline of 120000 ms"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Processing:"), std::string::npos) << r.out;
  EXPECT_EQ(listFolder(dir.path()), before);
  EXPECT_EQ(readFile(dir.file("old.djvu")), old);
}

}  // namespace
}  // namespace pixfold_test
