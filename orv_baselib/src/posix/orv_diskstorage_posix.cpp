// DiskStorage over a POSIX file descriptor: open with access and disposition codes, whole-file
// sharing through flock, byte-range locks through open-file-description locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "orv_file_internal.h"

namespace Orvane {

namespace {

// Largest single read or write asked of the system (Linux moves at most this much per call).
constexpr size_t kMaxIoChunk = 0x7ffff000;

// One call of `io` (read or write) on at most kMaxIoChunk of the `length` bytes at `p`, made again
// while a signal interrupts it: the bytes moved, or -1 with errno set.
template <class Io, class Byte>
ssize_t transferOnce(Io io, int fd, Byte* p, size_t length) {
  const size_t ask = length < kMaxIoChunk ? length : kMaxIoChunk;
  ssize_t n;
  do {
    n = io(fd, p, ask);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool isWriting(int32_t access) { return access == kAccessWrite || access == kAccessReadWrite; }

void checkCodes(int32_t access, int32_t disposition, const char* func) {
  if (access < kAccessRead || access > kAccessReadWrite || disposition < kDispositionDefault ||
      disposition > kTruncateExisting || (disposition == kTruncateExisting && access == kAccessRead)) {
    ORV_THROW_CODE(func, errInvalidParam);
  }
}

// Empties the file open as `fd`; a reading descriptor truncates through a writing one opened on
// the same file (not by name).
bool truncateOpenFile(int fd, int32_t access) {
  if (isWriting(access)) return ftruncate(fd, 0) == 0;
  const String self = String::format("/proc/self/fd/%d", fd);
  const int w = open(self.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (w < 0) return false;
  const bool ok = ftruncate(w, 0) == 0;
  ErrnoSaver saver;
  close(w);
  return ok;
}

// Opens `path` as the codes ask; -1 with errno set on failure.
int openFile(const String& path, int32_t access, int32_t disposition) {
  if (disposition == kDispositionDefault) disposition = access == kAccessRead ? kOpenExisting : kCreateAlways;
  int flags = O_CLOEXEC | O_NONBLOCK;
  flags |= access == kAccessRead ? O_RDONLY : access == kAccessWrite ? O_WRONLY : O_RDWR;
  if (disposition == kOpenAlways || disposition == kCreateAlways) flags |= O_CREAT;
  if (disposition == kCreateNew) flags |= O_CREAT | O_EXCL;
  int fd;
  do {
    fd = open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd < 0) {
    // A directory or a FIFO without a reader: refused as not a regular file.
    if (errno == EISDIR || errno == ENXIO) {
      if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) errno = EACCES;
    }
    return -1;
  }
  int failure = 0;
  if (fstat(fd, &st) != 0) {
    failure = errno;
  } else if (!S_ISREG(st.st_mode)) {
    failure = EACCES;
  } else if (flock(fd, (isWriting(access) ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    failure = errno;  // another open file shares nothing with us: nothing was truncated
  } else if ((disposition == kCreateAlways || disposition == kTruncateExisting) && !truncateOpenFile(fd, access)) {
    failure = errno;
  }
  if (failure) {
    close(fd);
    errno = failure;
    return -1;
  }
  return fd;
}

class DiskStorageImpl final : public DiskStorage {
 public:
  DiskStorageImpl(int fd, const String& path, int32_t access, int32_t disposition)
      : path_(path), fd_(fd), access_(access), disposition_(disposition) {}
  ~DiskStorageImpl() override { close(fd_); }

  size_t readBytes(void* buffer, size_t length, bool readAll) override {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
      const ssize_t n = transferOnce(read, fd_, p + done, length - done);
      if (n < 0) ORV_THROW_ERRNO("DiskStorageImpl::readBytes");
      if (n == 0) {
        eof_ = true;
        if (readAll) ORV_THROW("Orvane::DiskStorageImpl::readBytes", errReadFailed, "Could not read the bytes specified!");
        return done;
      }
      done += size_t(n);
      if (done < length) {
        eof_ = false;
        if (!readAll) return done;
      }
    }
    return done;
  }

  void writeBytes(const void* buffer, size_t length) override {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
      const ssize_t n = transferOnce(write, fd_, p + done, length - done);
      if (n < 0) ORV_THROW_ERRNO("DiskStorageImpl::writeBytes");
      done += size_t(n);
    }
  }

  void flushBuffer() override {
    int r;
    do {
      r = fsync(fd_);
    } while (r != 0 && errno == EINTR);
    // Pipes, character devices and read-only file systems have nothing to sync.
    if (r != 0 && errno != EINVAL && errno != EROFS) ORV_THROW_ERRNO("DiskStorageImpl::flushBuffer");
  }

  bool isEof() override { return eof_; }

  uint64_t getSize() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) ORV_THROW_ERRNO("DiskStorageImpl::getSize");
    return uint64_t(st.st_size);
  }

  uint64_t getPos() override { return uint64_t(seek(0, SEEK_CUR)); }
  void reserve(uint64_t) override {}

  void setPos(uint64_t pos) override {
    if (pos > uint64_t(INT64_MAX)) ORV_THROW_CODE("Orvane::DiskStorageImpl::setPos", errInvalidParam);
    seek(int64_t(pos), SEEK_SET);
    eof_ = false;
  }
  void setPosRelative(int64_t offset) override {
    seek(offset, SEEK_CUR);
    eof_ = false;
  }
  void setPosFromEnd(int64_t offset) override {
    seek(offset, SEEK_END);
    eof_ = false;
  }

  void setEof() override {
    const off_t pos = seek(0, SEEK_CUR);
    if (ftruncate(fd_, pos) != 0) ORV_THROW_ERRNO("DiskStorageImpl::setEof");
    eof_ = false;
  }

  String getName() override { return path_; }

  AutoPtr<Storage> duplicate() override {
    if (path_.isEmpty()) errno = ENOENT;
    const int fd = path_.isEmpty() ? -1 : openFile(path_, access_, disposition_);
    if (fd < 0) ORV_THROW_ERRNO(path_);
    AutoPtr<DiskStorage> copy(new DiskStorageImpl(fd, path_, access_, disposition_));
    copy->setPos(getPos());
    return AutoPtr<Storage>(copy.get());
  }

  Time getLastModified() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) ORV_THROW_ERRNO("DiskStorageImpl::getLastModified");
    return Time(int64_t(st.st_mtim.tv_sec));
  }

  int getHandle() override { return fd_; }

  bool lockRegion(uint64_t offset, uint64_t length, bool exclusive) override {
    struct flock fl = region(offset, length, exclusive ? F_WRLCK : F_RDLCK, "Orvane::DiskStorageImpl::lockRegion");
    while (fcntl(fd_, F_OFD_SETLKW, &fl) != 0) {
      if (errno != EINTR) ORV_THROW_ERRNO("LockFileEx failed!");
    }
    return true;
  }

  bool tryLockRegion(uint64_t offset, uint64_t length, bool exclusive) override {
    struct flock fl = region(offset, length, exclusive ? F_WRLCK : F_RDLCK, "Orvane::DiskStorageImpl::tryLockRegion");
    if (fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    ORV_THROW_ERRNO("LockFileEx failed!");
  }

  void unlockRegion(uint64_t offset, uint64_t length) override {
    struct flock fl = region(offset, length, F_UNLCK, "Orvane::DiskStorageImpl::unlockRegion");
    if (fcntl(fd_, F_OFD_SETLK, &fl) != 0) ORV_THROW_ERRNO("UnlockFileEx failed!");
  }

  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

  void rename(const String& name) { path_ = name; }

 private:
  off_t seek(int64_t offset, int whence) {
    const off_t r = lseek(fd_, off_t(offset), whence);
    if (r < 0) ORV_THROW_ERRNO("SetFilePointerEx");
    return r;
  }

  // The lock record of a byte range: a length of 0, or an end past INT64_MAX, reaches to the end.
  static struct flock region(uint64_t offset, uint64_t length, short type, const char* func) {
    if (offset > uint64_t(INT64_MAX)) ORV_THROW_CODE(func, errInvalidParam);
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = length == 0 || length - 1 > uint64_t(INT64_MAX) - offset ? 0 : off_t(length);
    return fl;
  }

  String path_;
  int fd_;
  bool eof_ = false;
  int32_t access_;
  int32_t disposition_;
  Mutex mutex_;
};

}  // namespace

AutoPtr<DiskStorage> DiskStorage::create(const String& path, int32_t access, int32_t disposition) {
  checkCodes(access, disposition, "Orvane::DiskStorage::create");
  const int fd = openFile(path, access, disposition);
  if (fd < 0) {
    // What is no regular file is refused for what it is, not for a permission it lacks.
    struct stat st;
    if (errno == EACCES && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      const char* kind = S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
      ORV_THROW("Orvane::DiskStorage::create", errAccessDenied, String::format("%s: %s", path.c_str(), kind));
    }
    ORV_THROW_ERRNO(path);
  }
  return _Orv_Internal_NS_::createDiskStorage(fd, path, access, disposition);
}

AutoPtr<DiskStorage> DiskStorage::create(int handle, int32_t access) {
  checkCodes(access, kDispositionDefault, "Orvane::DiskStorage::create");
  if (handle < 0) {
    errno = EBADF;
    ORV_THROW_ERRNO("");
  }
  return _Orv_Internal_NS_::createDiskStorage(handle, String(), access, kDispositionDefault);
}

AutoPtr<DiskStorage> DiskStorage::createTemp(const String& folder) {
  const char* env = secure_getenv("TMPDIR");
  const String dir = !folder.isEmpty() ? folder : env && *env ? String(env) : String(Utf8Str("/tmp"));
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && _Orv_Internal_NS_::namelessFilesRefused(errno)) {
    // A file system without nameless files: a unique name, removed at once.
    String name = Path::removeTrailingSeparator(dir) + String(Utf8Str("/.VSPXXXXXX"));
    char* buf = name.getWritablePointer();
    fd = mkostemp(buf, O_CLOEXEC);
    if (fd >= 0) unlink(buf);
  }
  if (fd < 0) ORV_THROW_ERRNO(String::format("on creating a temporary file in %s", dir.c_str()));
  return _Orv_Internal_NS_::createDiskStorage(fd, String(), kAccessRead, kOpenExisting);
}

}  // namespace Orvane

namespace _Orv_Internal_NS_ {

Orvane::AutoPtr<Orvane::DiskStorage> createDiskStorage(int fd, const Orvane::String& name, int32_t access,
                                                       int32_t disposition) {
  Orvane::DiskStorage* s;
  try {
    s = new Orvane::DiskStorageImpl(fd, name, access, disposition);
  } catch (...) {
    close(fd);
    throw;
  }
  return Orvane::AutoPtr<Orvane::DiskStorage>(s);
}

void renameDiskStorage(Orvane::DiskStorage* storage, const Orvane::String& name) {
  static_cast<Orvane::DiskStorageImpl*>(storage)->rename(name);
}

}  // namespace _Orv_Internal_NS_
