// DiskStorageWithRollback: writes go to a working file beside the target, nameless where the file
// system allows it (else hidden under a unique name), which is published under the target's name
// at commit.
#include "orv_file_internal.h"
#include "orv_forwardingstorage.h"

namespace Orvane {

namespace {

namespace Internal = ::_Orv_Internal_NS_;

enum Mode : int32_t {
  kModeRead = 1,     // the target itself, for reading
  kModeEditCopy = 2, // a working file holding a copy of the existing target
  kModeDirect = 3,   // the target itself after a commit
  kModeReplace = 4,  // an empty working file in place of the existing target
  kModeNew = 5,      // a working file that becomes a target that does not exist yet
};

class DiskStorageWithRollbackImpl final : public StorageForwarder<DiskStorageWithRollback, DiskStorage> {
 public:
  DiskStorageWithRollbackImpl(const String& path, int32_t access, int32_t disposition);
  ~DiskStorageWithRollbackImpl() override;

  void commit() override;

  AutoPtr<Storage> duplicate() override;
  int getHandle() override { return inner_->getHandle(); }
  bool lockRegion(uint64_t offset, uint64_t length, bool exclusive) override {
    return inner_->lockRegion(offset, length, exclusive);
  }
  bool tryLockRegion(uint64_t offset, uint64_t length, bool exclusive) override {
    return inner_->tryLockRegion(offset, length, exclusive);
  }
  void unlockRegion(uint64_t offset, uint64_t length) override { inner_->unlockRegion(offset, length); }

 private:
  // Makes the working file of an existing target (`copy`: with the target's content).
  void openWorkingFile(bool copy);

  AutoPtr<DiskStorage> target_;  // the existing target, open for reading while a working file stands in
  String targetPath_;
  String workingPath_;   // the working file's name, or the name a nameless one is linked under
  String recordedPath_;  // removed at release when not empty (and still ours)
  bool namedWorkingFile_ = true;
  int32_t mode_ = kModeRead;
};

DiskStorageWithRollbackImpl::DiskStorageWithRollbackImpl(const String& path, int32_t access, int32_t disposition) {
  constexpr const char* kFunc = "Orvane::DiskStorageWithRollback::create";
  if (access < kAccessRead || access > kAccessReadWrite) ORV_THROW_CODE(kFunc, errInvalidParam);
  if (disposition < kDispositionDefault || disposition > kTruncateExisting) ORV_THROW_CODE(kFunc, errInvalidParam);
  if (disposition == kDispositionDefault) {
    disposition = access == kAccessRead ? kOpenExisting : access == kAccessWrite ? kCreateAlways : kOpenAlways;
  }
  if (access == kAccessRead && disposition != kOpenExisting) ORV_THROW_CODE(kFunc, errInvalidParam);
  targetPath_ = Path::getFullPath(path);
  if (targetPath_.isEmpty()) ORV_THROW_CODE(kFunc, errOperationFailed);

  if (access == kAccessRead) {
    mode_ = kModeRead;
    workingPath_ = targetPath_;
    inner_ = DiskStorage::create(targetPath_, kAccessRead, kOpenExisting);
    return;
  }

  // Work in the folder of the file that a link names, so that the link stays a link.
  targetPath_ = Internal::resolveTarget(targetPath_);
  try {
    target_ = DiskStorage::create(targetPath_, kAccessRead, kOpenExisting);
  } catch (const Exception& e) {
    if (e.getErrorCode() != errNotFound) throw;
  }

  if (target_) {
    if (disposition == kCreateNew) ORV_THROW_CODE(kFunc, errAlreadyExists);
    // A rename would replace a file that this process may not write.
    if (!Internal::mayWrite(targetPath_)) ORV_THROW_ERRNO(targetPath_);
    mode_ = disposition == kOpenExisting || disposition == kOpenAlways ? kModeEditCopy : kModeReplace;
    openWorkingFile(mode_ == kModeEditCopy);
    return;
  }
  if (disposition == kOpenExisting || disposition == kTruncateExisting) ORV_THROW_CODE(kFunc, errNotFound);
  mode_ = kModeNew;
  openWorkingFile(false);
}

void DiskStorageWithRollbackImpl::openWorkingFile(bool copy) {
  const int fd = Internal::createWorkingFile(targetPath_, true, workingPath_, namedWorkingFile_);
  if (fd < 0) {
    ORV_THROW("Orvane::DiskStorageWithRollback::create", errOperationFailed,
              String::format("creating working file failed. (%s)", getLastErrorString().c_str()));
  }
  if (copy && !Internal::copyFileData(fd, target_->getHandle())) {
    const String subject = String::format("During copying %s to %s", targetPath_.c_str(), workingPath_.c_str());
    Internal::discardWorkingFile(fd, workingPath_);
    ORV_THROW_ERRNO(subject);
  }
  inner_ = Internal::createDiskStorage(fd, workingPath_, kAccessReadWrite, kOpenExisting);
  recordedPath_ = workingPath_;
}

DiskStorageWithRollbackImpl::~DiskStorageWithRollbackImpl() {
  if (!recordedPath_.isEmpty() && inner_) Internal::removeIfSameFile(recordedPath_, inner_->getHandle());
  inner_ = nullptr;
  target_ = nullptr;
}

void DiskStorageWithRollbackImpl::commit() {
  if (mode_ == kModeRead || mode_ == kModeDirect) return;
  const bool published = Internal::publishWorkingFile(inner_->getHandle(), workingPath_, namedWorkingFile_, targetPath_,
                                                      mode_ == kModeNew ? -1 : target_->getHandle());
  if (!published) {
    // A nameless file may have drawn another name to be linked under.
    Internal::renameDiskStorage(inner_.get(), workingPath_);
    recordedPath_ = workingPath_;
    ORV_THROW("Orvane::DiskStorageWithRollback::commit", errOperationFailed, "commit failed!");
  }
  // The same descriptor now writes the target, at the same position.
  Internal::renameDiskStorage(inner_.get(), targetPath_);
  workingPath_ = targetPath_;
  recordedPath_ = String();
  target_ = nullptr;
  mode_ = kModeDirect;
}

AutoPtr<Storage> DiskStorageWithRollbackImpl::duplicate() {
  if (mode_ != kModeRead) {
    ORV_THROW("Orvane::DiskStorageWithRollback::duplicate", errDuplicateFailed,
              "DiskStorageWithRollback: could not duplicate the storage!");
  }
  AutoPtr<DiskStorageWithRollback> copy = DiskStorageWithRollback::create(targetPath_, kAccessRead, kOpenExisting);
  copy->setPos(getPos());
  return AutoPtr<Storage>(copy.get());
}

}  // namespace

AutoPtr<DiskStorageWithRollback> DiskStorageWithRollback::create(const String& path, int32_t access, int32_t disposition) {
  return AutoPtr<DiskStorageWithRollback>(new DiskStorageWithRollbackImpl(path, access, disposition));
}

}  // namespace Orvane
