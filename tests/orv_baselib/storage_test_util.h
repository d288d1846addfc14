// Helpers of the storage tests: the shared temporary folder, file facts, expected exceptions, child
// processes and the fsync fault switch.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "orv_storage.h"

namespace storage_test {

// errno that the wrapped fsync returns while `fsyncFailures` is above 0 (each call counts down),
// once `fsyncPasses` calls have gone through (each counts down too).
extern int fsyncFailures;
extern int fsyncError;
extern int fsyncPasses;

using orv_test::TempDir;

inline void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
  chmod(path.c_str(), mode);
}

// The file's bytes; "<missing>" when it cannot be opened.
inline std::string readFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fd);
  return out;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline struct stat statOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Names in `dir` that start with `prefix`, sorted.
inline std::vector<std::string> namesWithPrefix(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) out.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}
inline std::vector<std::string> workingFiles(const std::string& dir) { return namesWithPrefix(dir, ".~wt"); }

// The bytes of the file open as `fd`, whether it has a name or not.
inline std::string contentOf(int fd) { return readFile("/proc/self/fd/" + std::to_string(fd)); }

inline Orvane::String str(const std::string& s) { return Orvane::String(Orvane::Utf8Str(s.c_str()), int32_t(s.size())); }

// Reads `n` bytes with the read-all flag, which must give all of them, and returns them.
inline std::string readExactly(Orvane::Stream* s, size_t n, const std::string& what = "") {
  std::string out(n, '?');
  EXPECT_EQ(s->readBytes(out.data(), n, true), n) << what;
  return out;
}

// Runs `f`, which must throw an Orvane::Exception with `code` (when not 0) whose message holds
// `text` (when not null).
inline void expectThrow(const std::function<void()>& f, int32_t code, const char* text, const std::string& what) {
  try {
    f();
    ADD_FAILURE() << what << ": no exception";
  } catch (const Orvane::Exception& e) {
    if (code) {
      EXPECT_EQ(e.getErrorCode(), code) << what << ": " << e.what();
    }
    if (text) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << what << ": " << e.what();
    }
  }
}

// Runs `f` in a forked child and returns its exit status (the child's own checks decide it; a
// throw or a failed gtest assertion inside the child gives a non-zero status).
inline int inChild(const std::function<int()>& f) {
  const pid_t pid = fork();
  if (pid == 0) {
    int rc = 99;
    try {
      rc = f();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      rc = 98;
    }
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace storage_test
