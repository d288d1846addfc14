// Data directory, warnings and module names on Linux.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "orv_error.h"
#include "orv_win32util.h"

namespace {

std::atomic<const char*> sharedDataDirectoryForTest{nullptr};

// Directory modes: the machine-wide one readable by everyone and never world-writable, the
// per-user one private.
constexpr mode_t kSharedDirectoryMode = 0755;
constexpr mode_t kUserDirectoryMode = 0700;

bool isUsableDirectory(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return access(path.c_str(), W_OK | X_OK) == 0 || access(path.c_str(), R_OK | X_OK) == 0;
}

// mkdir of `path` (its parent must exist); an existing directory counts as made.
bool makeDirectory(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) return true;
  return errno == EEXIST && isUsableDirectory(path);
}

// mkdir -p: every missing component of an absolute path, each with `mode`.
bool makeDirectories(const std::string& path, mode_t mode) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return makeDirectory(path, mode);
}

// ${XDG_DATA_HOME:-$HOME/.local/share}/Orvane; "" when neither variable gives an absolute path.
std::string userDataDirectory() {
  const char* xdg = getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/Orvane";
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/share/Orvane";
  return std::string();
}

// The machine-wide directory to use: the test switch, else the environment variable
// ORV_SHARED_DATA_DIR when it is set to an absolute path (ignored in set-user-id programs), else
// the build's setting.
std::string machineDataDirectory() {
  if (const char* forTest = sharedDataDirectoryForTest.load()) return forTest;
  const char* fromEnvironment = secure_getenv("ORV_SHARED_DATA_DIR");
  if (fromEnvironment && fromEnvironment[0] == '/') return fromEnvironment;
  return ORV_SHARED_DATA_DIR;
}

Orvane::String fromBytes(const std::string& s) { return Orvane::String(Orvane::Utf8Str(s.c_str())); }

}  // namespace

namespace Orvane_Win32 {

Orvane::String getSharedDataDirectory() {
  const std::string shared = machineDataDirectory();
  if (!shared.empty() && makeDirectory(shared, kSharedDirectoryMode) && isUsableDirectory(shared))
    return fromBytes(shared);
  const std::string user = userDataDirectory();
  if (!user.empty() && makeDirectories(user, kUserDirectoryMode) && isUsableDirectory(user)) return fromBytes(user);
  return Orvane::String();
}

bool isInteractive() { return isatty(STDERR_FILENO) == 1; }

void warnAndThrow(const Orvane::String& caption, const Orvane::String& text, int32_t code) {
  if (isInteractive()) {
    const Orvane::String line = Orvane::String::format(
        "%s: %s\n", caption.isEmpty() ? "Orvane Base Library" : caption.c_str(), text.c_str());
    // One write, so the line is not interleaved with other output; a failed write changes nothing.
    const ssize_t written = write(STDERR_FILENO, line.getBuffer(), static_cast<size_t>(line.getLength()));
    (void)written;
  }
  ORV_THROW("Orvane_Win32::warnAndThrow", code, text);
}

Orvane::String getModuleNameFromAddress(const void* address) {
  Dl_info info;
  struct link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !info.dli_fname)
    ORV_THROW("Orvane_Win32::getModuleNameFromAddress", Orvane::errNotFound, "Cannot locate the function!");
  // The main program has an empty link-map name, and dladdr gives argv[0] as typed for it.
  if (map && map->l_name && map->l_name[0] == '\0') {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      return Orvane::String(Orvane::Utf8Str(path));
    }
  }
  return Orvane::String(Orvane::Utf8Str(info.dli_fname));
}

Orvane::String getLibraryModuleName() {
  return getModuleNameFromAddress(reinterpret_cast<const void*>(&getLibraryModuleName));
}

}  // namespace Orvane_Win32

namespace _Orv_Internal_NS_ {
void setSharedDataDirectoryForTest(const char* path) { sharedDataDirectoryForTest.store(path); }
Orvane::String getMachineDataDirectoryChoice() { return fromBytes(machineDataDirectory()); }
}  // namespace _Orv_Internal_NS_
