// The locator of an indirect document's component files: one open folder, names checked before
// anything is created, files opened relative to the folder without following links.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chunkmanager/chunk.h"
#include "orv_diskstorage.h"

namespace Orvane::DjVu {

namespace {

// Longest component name: the longest file name the file systems take.
constexpr int32_t kMaxComponentName = 255;

// A component name is one plain file name in the folder.
bool isPlainFileName(const String& name) {
  const int32_t n = name.getLength();
  if (n <= 0 || n > kMaxComponentName) return false;
  if (name == String(Utf8Str(".")) || name == String(Utf8Str(".."))) return false;
  const char* p = name.getBuffer();
  for (int32_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

// Closes a descriptor and throws the errno form of the failure that came before.
[[noreturn]] void closeAndThrow(int fd, const String& subject) {
  const int err = errno;
  ::close(fd);
  errno = err;
  ORV_THROW_ERRNO(subject);
}

class StorageLocatorImpl final : public StorageLocator {
 public:
  explicit StorageLocatorImpl(const String& directory) : directory_(directory) {
    dirfd_ = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd_ < 0) ORV_THROW_ERRNO(directory_);
  }
  ~StorageLocatorImpl() override { ::close(dirfd_); }

  AutoPtr<Storage> openStorage(const String& name) override {
    if (!isPlainFileName(name)) {
      ORV_THROW("Orvane::DjVu::StorageLocator::openStorage", errInvalidParam,
                "A component name is a plain file name of 1 to 255 bytes");
    }
    // O_NONBLOCK keeps a FIFO planted under the name from blocking the open; it is refused below.
    const int fd = ::openat(dirfd_, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) ORV_THROW_ERRNO(directory_ + name);
    struct stat st;
    if (::fstat(fd, &st) != 0) closeAndThrow(fd, directory_ + name);
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      ORV_THROW("Orvane::DjVu::StorageLocator::openStorage", errAccessDenied, "A component file is a regular file");
    }
    // A writer shares the file with nobody; truncation waits until the lock is held.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      closeAndThrow(fd, directory_ + name);
    }
    try {
      return AutoPtr<Storage>(DiskStorage::create(fd, kAccessWrite).get());
    } catch (...) {
      ::close(fd);
      throw;
    }
  }

 private:
  String directory_;
  int dirfd_ = -1;
};

}  // namespace

AutoPtr<StorageLocator> StorageLocator::create(const String& path) {
  String directory = Path::getDirectory(path);
  if (directory.isEmpty()) directory = String(Utf8Str("./"));
  return AutoPtr<StorageLocator>(new StorageLocatorImpl(directory));
}

}  // namespace Orvane::DjVu
