// Helpers of the base-library tests: running an oracle command, TZ for a scope, and the shared
// temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "../support/temp_dir.h"

namespace orv_test {

// Deterministic bytes that are not a short repeating pattern.
inline std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    v[i] = uint8_t(x >> 24);
  }
  return v;
}

// Runs `command` through the shell and keeps its standard output (bytes as they come) in `out`;
// returns the exit status, -1 when it cannot run or does not exit normally.
inline int runCapture(const std::string& command, std::string* out) {
  if (out) out->clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
    if (out) out->append(buf, n);
  }
  const int status = pclose(pipe);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// runCapture with standard error joined to standard output.
inline int runStatus(const std::string& command, std::string* out) { return runCapture(command + " 2>&1", out); }

// Runs `command` through the shell and returns its standard output without the final line break.
// A command that cannot be run or exits non-zero fails the test, naming the command.
inline std::string runCommand(const std::string& command) {
  std::string out;
  const int status = runCapture(command, &out);
  if (status != 0) ADD_FAILURE() << "oracle failed (status " << status << "; is it installed and on PATH?): " << command;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Sets TZ for the scope and restores the former value (or its absence) afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = getenv("TZ");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool hadOld_ = false;
  std::string old_;
};

}  // namespace orv_test
