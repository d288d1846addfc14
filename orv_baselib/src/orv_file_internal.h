// Internal file operations of the Linux layer that the rollback storage builds on.
#pragma once

#include <cstdint>

#include "orv_diskstorage.h"

namespace _Orv_Internal_NS_ {

// A disk storage over `fd` (taken over), named `name`, with the codes recorded.
Orvane::AutoPtr<Orvane::DiskStorage> createDiskStorage(int fd, const Orvane::String& name, int32_t access,
                                                       int32_t disposition);
// Gives a storage made by this layer a new name (the file it names was renamed).
void renameDiskStorage(Orvane::DiskStorage* storage, const Orvane::String& name);

// The current directory, or empty (errno set) when it cannot be had.
Orvane::String getCurrentDirectory();

// Creates ".~wtXXXXXX" (mode 0600) in the folder of `target` and returns its descriptor, held
// with a writer's whole-file lock, with the path in `path`; -1 with errno set on failure.
int createWorkingFile(const Orvane::String& target, Orvane::String& path);
// Removes a working file (while `path` still names it) and closes it, keeping errno.
void discardWorkingFile(int fd, const Orvane::String& path);

// Copies the data extents of `src` onto `dst` at the same offsets and gives `dst` the size of
// `src`; false with errno set on failure.
bool copyFileData(int dst, int src);

// The file a target path names: symbolic links are followed, also a dangling last one; a path
// that does not resolve comes back unchanged.
Orvane::String resolveTarget(const Orvane::String& path);

// Whether this process may write the existing file at `path` (effective ids).
bool mayWrite(const Orvane::String& path);

enum PublishResult { kPublishFailed, kPublished, kPublishedFolderNotSynced };
// Publishes the working file open as `fd` at `workingPath` under `targetPath`, both in one
// folder: sync the file, take the owner and mode of the open target `targetFd` (or 0666 & ~umask
// for a new target, `targetFd` -1), rename over the target (or, for a new one, link without
// replacing), sync the folder. kPublishFailed (errno set) leaves both names as they were.
PublishResult publishWorkingFile(int fd, const Orvane::String& workingPath, const Orvane::String& targetPath,
                                 int targetFd);

// Removes `path` only while it names the file open as `fd`.
void removeIfSameFile(const Orvane::String& path, int fd);

}  // namespace _Orv_Internal_NS_
