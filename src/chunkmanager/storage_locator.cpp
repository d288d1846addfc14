// The locator of an indirect document's component files: one open folder, names checked before
// anything is created, files opened relative to the folder without following links.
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

class StorageLocatorImpl final : public StorageLocator {
 public:
  explicit StorageLocatorImpl(const String& directory) : directory_(directory) {
    folder_ = _Orv_Internal_NS_::openFolder(directory_);
    if (folder_ < 0) ORV_THROW_ERRNO(directory_);
  }
  ~StorageLocatorImpl() override { _Orv_Internal_NS_::closeFolder(folder_); }

  AutoPtr<Storage> openStorage(const String& name) override {
    if (!isPlainFileName(name)) {
      ORV_THROW("Orvane::DjVu::StorageLocator::openStorage", errInvalidParam,
                "A component name is a plain file name of 1 to 255 bytes");
    }
    bool regular = true;
    const int fd = _Orv_Internal_NS_::openFolderFileForWriting(folder_, name, regular);
    if (!regular) {
      ORV_THROW("Orvane::DjVu::StorageLocator::openStorage", errAccessDenied, "A component file is a regular file");
    }
    if (fd < 0) ORV_THROW_ERRNO(directory_ + name);
    // DiskStorage::create takes the descriptor over and closes it when it cannot make the storage.
    return AutoPtr<Storage>(DiskStorage::create(fd, kAccessWrite).get());
  }

 private:
  String directory_;
  int folder_ = -1;
};

}  // namespace

AutoPtr<StorageLocator> StorageLocator::create(const String& path) {
  String directory = Path::getDirectory(path);
  if (directory.isEmpty()) directory = String(Utf8Str("./"));
  return AutoPtr<StorageLocator>(new StorageLocatorImpl(directory));
}

}  // namespace Orvane::DjVu
