// File operations, the extent copy, working files, publication of a working file, folder handles
// for files made by plain name, and directory enumeration over POSIX calls.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "orv_file_internal.h"
#include "posix/orv_posix.h"

namespace _Orv_Internal_NS_ {

using Orvane::ErrnoSaver;
using Orvane::String;
using Orvane::Utf8Str;

namespace {

// Symbolic links followed while resolving one target, as the kernel's own limit for a path.
constexpr int kMaxLinkHops = 40;
// Largest extent moved by one copy_file_range or read/write round.
constexpr size_t kCopyChunk = size_t(1) << 30;
// Buffer of the read/write copy where copy_file_range does not apply.
constexpr size_t kCopyBuffer = size_t(1) << 20;
// A working file's name: the prefix, then unique letters, as mkstemp makes them (".~wtXXXXXX").
constexpr char kWorkingPrefix[] = ".~wt";
constexpr char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kUniqueLetters = 6;
// Free names drawn before a folder counts as too full of working files (mkstemp's own bound).
constexpr int kNameAttempts = 238328;

// The error with which a test makes the file system refuse nameless working files, or 0.
std::atomic<int> gNamelessRefusalForTest{0};

String fromBytes(const char* p) { return String(Utf8Str(p), int32_t(std::strlen(p))); }

int syncFile(int fd) {
  int r;
  do {
    r = fsync(fd);
  } while (r != 0 && errno == EINTR);
  // Pipes, character devices and read-only file systems have nothing to sync.
  if (r != 0 && (errno == EINVAL || errno == EROFS)) r = 0;
  return r;
}

// Closes `fd` keeping errno.
void closeKeepingErrno(int fd) {
  ErrnoSaver saver;
  close(fd);
}

// The process's file creation mask, read without changing it where the system tells it.
mode_t currentUmask() {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n > 0) {
      buf[n] = 0;
      if (const char* p = std::strstr(buf, "\nUmask:")) return mode_t(std::strtoul(p + 7, nullptr, 8)) & 0777;
    }
  }
  const mode_t m = umask(022);
  umask(m);
  return m;
}

// Moves [from, to) of `src` to the same offsets of `dst`.
bool copyRange(int dst, int src, off_t from, off_t to) {
  bool useCopyRange = true;
  Orvane::ByteArray buffer;
  while (from < to) {
    const size_t ask = size_t(to - from) < kCopyChunk ? size_t(to - from) : kCopyChunk;
    if (useCopyRange) {
      off_t in = from, out = from;
      const ssize_t n = copy_file_range(src, &in, dst, &out, ask, 0);
      if (n > 0) {
        from += n;
        continue;
      }
      if (n == 0) return true;  // the source ended early: it shrank meanwhile
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
      useCopyRange = false;
      buffer.setSize(uint32_t(kCopyBuffer), uint32_t(kCopyBuffer));
    }
    const size_t part = ask < kCopyBuffer ? ask : kCopyBuffer;
    const ssize_t n = pread(src, buffer.getBuffer(), part, from);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = pwrite(dst, buffer.getBuffer() + done, size_t(n - done), from + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
    from += n;
  }
  return true;
}

}  // namespace

String getCurrentDirectory() {
  char* p = getcwd(nullptr, 0);  // no length limit of our own
  if (!p) return String();
  String s = fromBytes(p);
  std::free(p);
  return s;
}

namespace {

// The folder of `target` with a final '/', the current directory for a bare name; empty with errno
// set when that cannot be had.
String workingFolder(const String& target) {
  const String dir = Orvane::Path::getDirectory(target);
  if (!dir.isEmpty()) return dir;
  const String cwd = getCurrentDirectory();
  if (cwd.isEmpty()) return cwd;
  return Orvane::Path::removeTrailingSeparator(cwd) + String(Utf8Str("/"));
}

// A ".~wtXXXXXX" path in the folder `dir` under which nothing is now; empty with errno set when
// none was found.
String freeWorkingName(const String& dir) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    uint8_t random[kUniqueLetters];
    if (!fillRandomBytes(random, sizeof random)) return String();
    char name[sizeof kWorkingPrefix + kUniqueLetters];
    std::memcpy(name, kWorkingPrefix, sizeof kWorkingPrefix - 1);
    for (int i = 0; i < kUniqueLetters; ++i) {
      name[sizeof kWorkingPrefix - 1 + i] = kNameLetters[random[i] % (sizeof kNameLetters - 1)];
    }
    name[sizeof name - 1] = 0;
    const String path = dir + fromBytes(name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return String();
    }
  }
  errno = EEXIST;
  return String();
}

// "/proc/self/fd/N": the path through which a nameless file is linked.
String descriptorPath(int fd) { return String::format("/proc/self/fd/%d", fd); }

// A nameless file (mode 0600) in the folder `dir` that descriptorPath can link; -1 with errno set.
int openNamelessFile(const String& dir) {
  if (const int refusal = gNamelessRefusalForTest.load()) {
    errno = refusal;
    return -1;
  }
  const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // Without /proc the file could not be given a name at commit.
  struct stat mine, linked;
  if (fstat(fd, &mine) != 0 || stat(descriptorPath(fd).c_str(), &linked) != 0 || mine.st_dev != linked.st_dev ||
      mine.st_ino != linked.st_ino) {
    close(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd;
}

// Links the nameless file open as `fd` under `path`; false with errno set (EEXIST: the name is
// taken).
bool linkNameless(int fd, const String& path) {
  return linkat(AT_FDCWD, descriptorPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Links the nameless file open as `fd` under `path`, or under a fresh free name in the same
// folder (kept in `path`) while other files take the names drawn.
bool linkUnderWorkingName(int fd, String& path) {
  const String dir = Orvane::Path::getDirectory(path);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (linkNameless(fd, path)) return true;
    if (errno != EEXIST) return false;
    const String fresh = freeWorkingName(dir);
    if (fresh.isEmpty()) return false;
    path = fresh;
  }
  errno = EEXIST;
  return false;
}

// Syncs the folder of `path`, which now names a published file; a failure cannot take the
// publication back, so it goes to the debug file.
void syncFolderOf(const String& path) {
  const String dir = Orvane::Path::getDirectory(path);
  const int dirFd = open(dir.isEmpty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int r = dirFd < 0 ? -1 : syncFile(dirFd);
  if (r != 0) {
    Orvane::writeDebugFile(String::format("%s is published, but its folder could not be synced: %s", path.c_str(),
                                          Orvane::getLastErrorString().c_str())
                               .c_str());
  }
  if (dirFd >= 0) close(dirFd);
}

}  // namespace

bool namelessFilesRefused(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

void setNamelessWorkingFilesRefusedForTest(int error) { gNamelessRefusalForTest.store(error); }

int createWorkingFile(const String& target, bool allowNameless, String& path, bool& named) {
  const String dir = workingFolder(target);
  if (dir.isEmpty()) return -1;
  int fd = allowNameless ? openNamelessFile(dir) : -1;
  if (fd >= 0) {
    const String name = freeWorkingName(dir);
    if (name.isEmpty()) {
      closeKeepingErrno(fd);
      return -1;
    }
    path = name;
    named = false;
  } else {
    // The file system makes no nameless files: one under a unique name.
    if (allowNameless && !namelessFilesRefused(errno)) return -1;
    String name = dir + String(Utf8Str(kWorkingPrefix)) + String(Utf8Str("XXXXXX"));
    char* buf = name.getWritablePointer();
    fd = mkostemp(buf, O_CLOEXEC);  // mode 0600
    if (fd < 0) return -1;
    path = fromBytes(buf);
    named = true;
  }
  flock(fd, LOCK_EX | LOCK_NB);  // a new file of our own: nobody else holds it
  return fd;
}

bool copyFileData(int dst, int src) {
  struct stat st;
  if (fstat(src, &st) != 0) return false;
  const off_t size = st.st_size;
  off_t pos = 0;
  while (pos < size) {
    off_t data = lseek(src, pos, SEEK_DATA);
    off_t hole;
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      if (errno != EINVAL) return false;
      data = pos;  // no extent map here: all of it is data
      hole = size;
    } else {
      hole = lseek(src, data, SEEK_HOLE);
      if (hole < 0) return false;
    }
    if (!copyRange(dst, src, data, hole)) return false;
    pos = hole;
  }
  return ftruncate(dst, size) == 0;
}

String resolveTarget(const String& path) {
  String cur = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    if (char* r = realpath(cur.c_str(), nullptr)) {
      String s = fromBytes(r);
      std::free(r);
      return s;
    }
    // A missing file, or a link to one: follow the link by hand.
    struct stat st;
    if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    Orvane::SimpleArray<char> link(uint32_t(st.st_size) + 256, 0);
    const ssize_t n = readlink(cur.c_str(), link.getBuffer(), link.getSize());
    if (n < 0 || size_t(n) >= link.getSize()) break;
    const String to(Utf8Str(link.getBuffer()), int32_t(n));
    cur = Orvane::Path::getFullPath(to[0] == '/' ? to : Orvane::Path::getDirectory(cur) + to);
  }
  // The folder of a missing file, when it exists.
  const String dir = Orvane::Path::getDirectory(cur);
  if (!dir.isEmpty()) {
    if (char* r = realpath(dir.c_str(), nullptr)) {
      String s = Orvane::Path::removeTrailingSeparator(fromBytes(r)) + String(Utf8Str("/")) +
                 Orvane::Path::getFileName(cur);
      std::free(r);
      return s;
    }
  }
  return cur;
}

bool mayWrite(const String& path) { return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

bool publishWorkingFile(int fd, String& workingPath, bool& named, const String& targetPath, int targetFd) {
  if (syncFile(fd) != 0) return false;
  if (targetFd >= 0) {
    struct stat st;
    if (fstat(targetFd, &st) != 0) return false;
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) return false;
    if (fchmod(fd, st.st_mode & 07777) != 0) return false;
    // A nameless file needs a name to be renamed from: a crash between the two leaves it there.
    // Once linked it stays named, also when the rename fails: a file whose only name is gone
    // cannot be linked again.
    if (!named) {
      if (!linkUnderWorkingName(fd, workingPath)) return false;
      named = true;
    }
    if (rename(workingPath.c_str(), targetPath.c_str()) != 0) return false;
  } else {
    if (fchmod(fd, 0666 & ~currentUmask()) != 0) return false;
    if (!named) {
      // Linked under the target's name at once; a file that appeared there meanwhile stays.
      if (!linkNameless(fd, targetPath)) return false;
    } else if (renameat2(AT_FDCWD, workingPath.c_str(), AT_FDCWD, targetPath.c_str(), RENAME_NOREPLACE) != 0) {
      // File systems without the flag (NFS): a new link fails just the same on an existing name.
      if (errno != EINVAL && errno != ENOSYS) return false;
      if (linkat(AT_FDCWD, workingPath.c_str(), AT_FDCWD, targetPath.c_str(), 0) != 0) return false;
      unlink(workingPath.c_str());
    }
  }
  syncFolderOf(targetPath);
  return true;
}

void removeIfSameFile(const String& path, int fd) {
  struct stat mine, named;
  if (fstat(fd, &mine) != 0 || lstat(path.c_str(), &named) != 0) return;
  if (mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) unlink(path.c_str());
}

void discardWorkingFile(int fd, const String& path) {
  ErrnoSaver saver;
  removeIfSameFile(path, fd);
  close(fd);
}

int openFolder(const String& path) { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

void closeFolder(int folder) { close(folder); }

int openFolderFileForWriting(int folder, const String& name, bool& regular) {
  regular = true;
  // O_NONBLOCK keeps a FIFO planted under the name from blocking the open; it is refused below.
  const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    closeKeepingErrno(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    regular = false;
    return -1;
  }
  // A writer shares the file with nobody; truncation waits until the lock is held.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    closeKeepingErrno(fd);
    return -1;
  }
  return fd;
}

}  // namespace _Orv_Internal_NS_

namespace Orvane {

namespace File {

bool isDirectory(const String& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool copy(const String& destination, const String& source) {
  const int src = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (src < 0) return false;
  struct stat st;
  if (fstat(src, &st) != 0) {
    _Orv_Internal_NS_::closeKeepingErrno(src);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {  // only regular files are copied
    close(src);
    errno = EACCES;
    return false;
  }
  const int dst = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (dst < 0) {
    _Orv_Internal_NS_::closeKeepingErrno(src);
    return false;
  }
  const bool ok = _Orv_Internal_NS_::copyFileData(dst, src);
  _Orv_Internal_NS_::closeKeepingErrno(src);
  if (close(dst) != 0 && ok) return false;
  return ok;
}

bool remove(const String& path) { return unlink(path.c_str()) == 0; }

void setHiddenTemporary(const String&, bool) {}

bool replace(const String& replacement, const String& target) {
  const int fd = open(replacement.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const int targetFd = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (targetFd < 0) {
    _Orv_Internal_NS_::closeKeepingErrno(fd);
    return false;
  }
  String workingPath = replacement;
  bool named = true;
  const bool ok = _Orv_Internal_NS_::publishWorkingFile(fd, workingPath, named, target, targetFd);
  _Orv_Internal_NS_::closeKeepingErrno(targetFd);
  _Orv_Internal_NS_::closeKeepingErrno(fd);
  return ok;
}

String createWorkingFile(const String& target) {
  String path;
  bool named = true;
  const int fd = _Orv_Internal_NS_::createWorkingFile(target, false, path, named);
  if (fd < 0) return String();
  close(fd);
  return path;
}

bool getFileId(const String& path, FileId* id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  id->device = uint64_t(st.st_dev);
  id->inode = uint64_t(st.st_ino);
  return true;
}

bool canReadDirectory(const String& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  closedir(d);
  return true;
}

bool isSymbolicLink(const String& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isMissing(const String& path) {
  struct stat st;
  return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool isSpecialFile(const String& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace File

DirectoryEnumerator* DirectoryEnumerator::create(const String& directory) {
  DirectoryEnumerator* e = new DirectoryEnumerator;
  String dir = Path::canonicalize(directory);
  if (dir.isEmpty()) dir = String(Utf8Str("./"));
  if (dir[dir.getLength() - 1] != '/') dir += String(Utf8Str("/"));
  e->directory_ = dir;
  return e;
}

String DirectoryEnumerator::next() {
  if (!read_) {
    read_ = true;
    DIR* d = opendir(directory_.c_str());
    if (!d) return String();
    const int dfd = dirfd(d);
    while (const dirent* ent = readdir(d)) {
      const char* name = ent->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      // Through links: a dangling or looping link fails here and is skipped.
      struct stat st;
      if (fstatat(dfd, name, &st, 0) != 0) continue;
      if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
      names_.add(_Orv_Internal_NS_::fromBytes(name));
    }
    closedir(d);
    // Byte order of the names, whatever order the file system keeps.
    std::sort(names_.begin(), names_.end(), [](const String& a, const String& b) {
      const uint32_t la = uint32_t(a.getLength()), lb = uint32_t(b.getLength());
      const int c = std::memcmp(a.getBuffer(), b.getBuffer(), la < lb ? la : lb);
      return c != 0 ? c < 0 : la < lb;
    });
  }
  if (index_ >= names_.getSize()) return String();
  return directory_ + names_[index_++];
}

void DirectoryEnumerator::destroy() { delete this; }

}  // namespace Orvane
