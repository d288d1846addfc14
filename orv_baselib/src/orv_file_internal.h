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

// Whether an O_TMPFILE open failed as file systems without nameless files fail it.
bool namelessFilesRefused(int error);

// Creates the working file of `target` in the target's folder, mode 0600, and returns its
// descriptor, held with a writer's whole-file lock; -1 with errno set on failure. With
// `allowNameless`, and where the file system makes nameless files, the file has no name at all
// (`named` false), so no ending of the process leaves it behind; `path` is then the free
// ".~wtXXXXXX" path that publication links it under. Otherwise (`named` true) the file is
// created under that path.
int createWorkingFile(const Orvane::String& target, bool allowNameless, Orvane::String& path, bool& named);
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

// Publishes the working file open as `fd` under `targetPath`, in the same folder: syncs the
// file, gives it the owner and mode of the open target `targetFd` (or 0666 & ~umask for a new
// target, `targetFd` -1), then, for an existing target, renames it over the target, and for a new
// one links it under the target's name without replacing what may have appeared there. A nameless
// file (`named` false) is linked under `workingPath` before that rename, or under a fresh free
// name, kept in `workingPath`, when another file took that one; from then on it is named (`named`
// true), as a file whose only name is gone cannot be linked again. false (errno set) leaves the
// target as it was and the working file unpublished. Once the target's name holds the file the
// result is true: a folder that cannot be synced then is noted in the debug file, not reported.
bool publishWorkingFile(int fd, Orvane::String& workingPath, bool& named, const Orvane::String& targetPath,
                        int targetFd);

// Removes `path` only while it names the file open as `fd`.
void removeIfSameFile(const Orvane::String& path, int fd);

}  // namespace _Orv_Internal_NS_
