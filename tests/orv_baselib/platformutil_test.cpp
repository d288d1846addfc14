// Platform services: SSE2 test, data directory, warnings and module names.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orv_error.h"
#include "orv_test_util.h"
#include "orv_win32util.h"

using orv_test::TempDir;

namespace {

// True when the "flags" line of /proc/cpuinfo lists sse2; the file must be readable.
bool cpuinfoHasSSE2() {
  // EXPECT is used rather than ASSERT, because gtest's ASSERT macros only work in functions
  // returning void.
  std::ifstream in("/proc/cpuinfo");
  EXPECT_TRUE(in.good()) << "/proc/cpuinfo cannot be read: no oracle for the SSE2 flag";
  std::string line;
  while (std::getline(in, line)) {
    // Only the first "flags" line decides the answer; if sse2 is missing there, the result is
    // false without reading further.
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
  // The forced switch must win over the CPU. Clearing it again brings back the cpuinfo answer, so
  // later tests see the real value.
  EXPECT_EQ(Orvane_Win32::hasSSE2(), cpuinfoHasSSE2());
  _Orv_Internal_NS_::setForceNoSSE2(true);
  EXPECT_FALSE(Orvane_Win32::hasSSE2());
  _Orv_Internal_NS_::setForceNoSSE2(false);
  EXPECT_EQ(Orvane_Win32::hasSSE2(), cpuinfoHasSSE2());
}

// Run with ORV_TEST_PRINT_MODULE set, the binary prints getLibraryModuleName() and exits before
// the tests start (used by the relative-symlink test below).
namespace {
// This runs during static initialisation, before gtest starts. With ORV_TEST_PRINT_MODULE set, it
// prints the module name and calls _exit(0), so no test and no static destructor runs in that
// process.
const bool printModuleAndExit = [] {
  if (getenv("ORV_TEST_PRINT_MODULE")) {
    const Orvane::String name = Orvane_Win32::getLibraryModuleName();
    fputs(name.c_str(), stdout);
    fflush(stdout);
    _exit(0);
  }
  return false;
}();

std::string selfExe() {
  char path[PATH_MAX];
  // readlink does not add a terminating NUL, so the returned length builds the string. A failure
  // gives an empty string after the expectation fails.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  EXPECT_GT(n, 0);
  return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

// Names in a directory, sorted ("." and ".." left out).
std::vector<std::string> listDirectory(const std::string& path) {
  // An unreadable directory yields an empty list; sorting makes before-and-after comparisons
  // independent of readdir order.
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sets or clears an environment variable for a scope.
class ScopedEnv {
 public:
  // The previous value, or its absence, is stored, so the destructor can restore exactly that; a
  // null value unsets the variable for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (old) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Makes the test's own machine-wide directory for a scope.
class ScopedSharedDirectory {
 public:
  // The member keeps the handed-over text alive until the destructor clears the switch with
  // nullptr.
  explicit ScopedSharedDirectory(const std::string& path) : path_(path) {
    _Orv_Internal_NS_::setSharedDataDirectoryForTest(path_.c_str());
  }
  ~ScopedSharedDirectory() { _Orv_Internal_NS_::setSharedDataDirectoryForTest(nullptr); }

 private:
  std::string path_;
};

void writeFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  // In this void helper, a failed ASSERT returns from the helper only; the test continues.
  ASSERT_NE(f, nullptr) << path;
  fclose(f);
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // The 07777 mask drops the file-type bits, leaving permissions plus setuid, setgid and sticky
  // bits.
  return st.st_mode & 07777;
}

}  // namespace

TEST(PlatformUtil, SharedDataDirectoryIsMadeReadableAndNotWorldWritable) {
  TempDir tmp;
  const std::string shared = tmp.path() + "/Orvane";
  ScopedSharedDirectory scoped(shared);
  // Fixing the umask at 022 while the directory is made keeps the 0755 check independent of the
  // runner's umask; the old mask is restored right after.
  const mode_t oldMask = umask(022);
  const Orvane::String first = Orvane_Win32::getSharedDataDirectory();
  umask(oldMask);
  EXPECT_EQ(std::string(first.c_str()), shared);
  EXPECT_EQ(modeOf(shared), 0755u);
  // Present already: the same text again.
  EXPECT_STREQ(Orvane_Win32::getSharedDataDirectory().c_str(), first.c_str());
}

TEST(PlatformUtil, SharedDataDirectoryFallsBackToThePerUserFolder) {
  TempDir tmp;
  writeFile(tmp.path() + "/not-a-directory");
  // The machine-wide directory cannot be made: its parent is a file.
  ScopedSharedDirectory scoped(tmp.path() + "/not-a-directory/Orvane");
  {
    ScopedEnv xdg("XDG_DATA_HOME", (tmp.path() + "/xdg/data").c_str());
    const std::string expected = tmp.path() + "/xdg/data/Orvane";
    EXPECT_EQ(std::string(Orvane_Win32::getSharedDataDirectory().c_str()), expected);
    // The per-user fallback folder is expected to be private, 0700, unlike the 0755 machine-wide
    // one.
    EXPECT_EQ(modeOf(expected), 0700u);
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", (tmp.path() + "/home").c_str());
    // HOME must exist; the .local/share/Orvane part below it is expected to be created by the
    // call.
    ASSERT_EQ(mkdir((tmp.path() + "/home").c_str(), 0700), 0);
    EXPECT_EQ(std::string(Orvane_Win32::getSharedDataDirectory().c_str()), tmp.path() + "/home/.local/share/Orvane");
  }
  {
    // Neither can be had: "" and nothing created.
    ScopedEnv xdg("XDG_DATA_HOME", (tmp.path() + "/not-a-directory/xdg").c_str());
    // Listing tmp before and after shows that a failed lookup leaves nothing behind.
    const std::vector<std::string> before = listDirectory(tmp.path());
    EXPECT_STREQ(Orvane_Win32::getSharedDataDirectory().c_str(), "");
    EXPECT_EQ(listDirectory(tmp.path()), before);
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    // With neither XDG_DATA_HOME nor HOME set, no fallback is left, and the result is empty.
    EXPECT_STREQ(Orvane_Win32::getSharedDataDirectory().c_str(), "");
  }
}

TEST(PlatformUtil, TheEnvironmentNamesTheSharedDataDirectory) {
  TempDir tmp;
  const std::string fromEnvironment = tmp.path() + "/env/Orvane";
  ASSERT_EQ(mkdir((tmp.path() + "/env").c_str(), 0755), 0);
  ScopedEnv unset("ORV_SHARED_DATA_DIR", nullptr);
  // The choice without the variable must differ from the environment path; otherwise the next
  // checks could not tell which one was used.
  const std::string built = _Orv_Internal_NS_::getMachineDataDirectoryChoice().c_str();
  EXPECT_NE(built, fromEnvironment);
  {
    ScopedEnv env("ORV_SHARED_DATA_DIR", fromEnvironment.c_str());
    EXPECT_EQ(std::string(Orvane_Win32::getSharedDataDirectory().c_str()), fromEnvironment);
    EXPECT_EQ(modeOf(fromEnvironment), 0755u);
    // The test switch wins.
    ScopedSharedDirectory scoped(tmp.path() + "/switch");
    EXPECT_EQ(std::string(Orvane_Win32::getSharedDataDirectory().c_str()), tmp.path() + "/switch");
  }
  // Empty and relative values are ignored.
  for (const char* ignored : {"", "relative/Orvane", "./Orvane"}) {
    ScopedEnv env("ORV_SHARED_DATA_DIR", ignored);
    // Each ignored value must leave the choice equal to the one computed with the variable unset.
    EXPECT_EQ(std::string(_Orv_Internal_NS_::getMachineDataDirectoryChoice().c_str()), built) << ignored;
  }
}

TEST(PlatformUtil, ModuleNameThroughARelativeSymlinkIsTheRealPath) {
  TempDir tmp;
  const std::string exe = selfExe();
  ASSERT_EQ(symlink(exe.c_str(), (tmp.path() + "/t").c_str()), 0);
  // Run directly, the process reports its real executable path.
  EXPECT_EQ(std::string(Orvane_Win32::getLibraryModuleName().c_str()), exe);

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child starts inside tmp, so "./t" resolves through the relative symlink.
  posix_spawn_file_actions_addchdir_np(&actions, tmp.path().c_str());
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The env strings own the text behind envp's pointers, so both vectors must stay alive until
  // posix_spawn returns.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.emplace_back("ORV_TEST_PRINT_MODULE=1");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char arg0[] = "./t";
  char* argv[] = {arg0, nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, "./t", &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so the read loop reaches end-of-file once the child exits.
  close(out[1]);
  std::string printed;
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) printed.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Started through the symlink, the child must still print the resolved executable path, not
  // "./t".
  EXPECT_EQ(printed, exe);
}

TEST(PlatformUtil, AddressesOutsideEveryModuleAreNotFound) {
  auto* heap = new int(7);
  // Address 1 and a heap block belong to no loaded module, so both must fail with errNotFound.
  for (const void* address : {static_cast<const void*>(reinterpret_cast<char*>(1)), static_cast<const void*>(heap)}) {
    try {
      Orvane_Win32::getModuleNameFromAddress(address);
      ADD_FAILURE() << "found a module for " << address;
    } catch (const Orvane::Exception& e) {
      EXPECT_EQ(e.getErrorCode(), Orvane::errNotFound);
      EXPECT_NE(strstr(e.what(), "Cannot locate the function!"), nullptr) << e.what();
    }
  }
  delete heap;
  // An address in a shared library names that shared object.
  const std::string lib =
      Orvane_Win32::getModuleNameFromAddress(reinterpret_cast<const void*>(&std::get_terminate)).c_str();
  EXPECT_NE(lib.find("libstdc++.so"), std::string::npos) << lib;
}

namespace {
// Runs warnAndThrow in a child whose stderr is `stderrFd`; the exit status says whether the
// exception carried the code and the text.
void warnInChild(const char* caption) {
  // The exit status reports the result: 0 means the expected code and texts, 2 means a different
  // exception content, and 3 means nothing was thrown. _exit leaves the inherited gtest state and
  // stdio buffers untouched.
  try {
    Orvane_Win32::warnAndThrow(Orvane::String(caption), Orvane::String("Something to see"), Orvane::errNotPermitted);
  } catch (const Orvane::Exception& e) {
    const bool ok = e.getErrorCode() == Orvane::errNotPermitted && strstr(e.what(), "Something to see") != nullptr &&
                    strstr(e.what(), "Orvane_Win32::warnAndThrow") != nullptr;
    _exit(ok ? 0 : 2);
  }
  _exit(3);
}

std::string readAll(int fd) {
  std::string s;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}
}  // namespace

TEST(PlatformUtil, WarnAndThrowWritesOneLineOnlyToATerminal) {
  const struct {
    const char* caption;
    const char* line;  // the terminal turns \n into \r\n
  } cases[] = {{"Caption", "Caption: Something to see\r\n"}, {"", "Orvane Base Library: Something to see\r\n"}};
  for (const auto& c : cases) {
    int master = -1;
    // forkpty gives the child a terminal as its standard streams, so its stderr is a tty.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) warnInChild(c.caption);
    const std::string seen = readAll(master);  // ends with EIO once the child has gone
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(seen, c.line);
  }
  {
    // Here stderr is a plain pipe rather than a terminal, so the child must write nothing at all.
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(err[1], STDERR_FILENO);
      close(err[0]);
      warnInChild("Caption");
    }
    // Closing the parent's write end lets readAll see end-of-file when the child exits.
    close(err[1]);
    const std::string seen = readAll(err[0]);
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(seen, "");
  }
}
