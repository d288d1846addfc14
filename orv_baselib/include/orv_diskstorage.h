// Disk storages over file descriptors, path and file utilities, directory enumeration, and the
// rollback storage that publishes its content under the target's name only at commit.
#pragma once

#include <cstdint>

#include "orv_memory.h"
#include "orv_stream.h"

namespace Orvane {

// Access codes of the disk storage factories.
enum : int32_t { kAccessRead = 1, kAccessWrite = 2, kAccessReadWrite = 3 };
// Disposition codes: 0 chooses 1 for reading and 4 for writing.
enum : int32_t {
  kDispositionDefault = 0,
  kOpenExisting = 1,
  kOpenAlways = 2,
  kCreateNew = 3,
  kCreateAlways = 4,
  kTruncateExisting = 5,
};

// A storage over a file descriptor, which it owns and closes. Positions and sizes are 64-bit; a
// position above INT64_MAX throws errInvalidParam. System failures throw the errno form (code
// from errno, text = system text + " " + subject). The storage's own mutex is what lock and
// unlock take; byte-range locks are separate and work between processes.
class DiskStorage : public Storage {
 public:
  // The descriptor, still owned by the storage.
  virtual int getHandle() = 0;
  // Locks `length` bytes from `offset` (0, or an end past INT64_MAX: up to the end of the range),
  // shared or exclusive, on this storage's open file; waits, and returns true.
  virtual bool lockRegion(uint64_t offset, uint64_t length, bool exclusive) = 0;
  // The same without waiting: false when another open file holds a conflicting lock.
  virtual bool tryLockRegion(uint64_t offset, uint64_t length, bool exclusive) = 0;
  virtual void unlockRegion(uint64_t offset, uint64_t length) = 0;

  // Opens `path` with an access code 1-3 and a disposition code 0-5; other codes, and
  // disposition 5 with access 1, throw errInvalidParam. Reading storages share the file with
  // other readers, writing ones with nobody (advisory whole-file locks; a refused open never
  // truncates). A path that is not a regular file throws errAccessDenied with the text "PATH: a
  // folder, not a file" or "PATH: not a regular file". The subject of any other failure is the
  // path.
  static AutoPtr<DiskStorage> create(const String& path, int32_t access, int32_t disposition);
  // A storage over a descriptor the caller opened and hands over (any kind of file); empty name.
  // A negative descriptor, or an access code outside 1-3, throws and the caller keeps the
  // descriptor.
  static AutoPtr<DiskStorage> create(int handle, int32_t access);
  // A storage over a new nameless file in `folder` (empty: $TMPDIR, or /tmp) that disappears with
  // the storage; empty name, access 1 and disposition 1 recorded, open for reading and writing.
  // The subject of a failure names the folder.
  static AutoPtr<DiskStorage> createTemp(const String& folder = String());
};

// Text of a path that is always `Path::canonicalize` of what it was built from.
class FullPath {
 public:
  FullPath() = default;
  FullPath(const String& path);  // NOLINT(google-explicit-constructor): a path value
  FullPath& operator=(const String& path);
  const String& get() const { return path_; }
  operator const String&() const { return path_; }  // NOLINT(google-explicit-constructor)
  const char* c_str() const { return path_.c_str(); }
  bool isEmpty() const { return path_.isEmpty(); }

 private:
  String path_;
};

// Path texts with '/' as the only separator. Nothing here touches the file system except the
// current directory that makes a relative path absolute; nothing throws.
namespace Path {
// The absolute form of `path` with "." and ".." and repeated separators resolved lexically (the
// path need not exist); a final separator stays. Empty for an empty path or when the current
// directory cannot be had.
String getFullPath(const String& path);
// removeTrailingSeparator, then getFullPath.
String canonicalize(const String& path);
// Drops one final '/', except from "/" itself.
String removeTrailingSeparator(const String& path);
// Everything up to and including the last '/'; empty when there is none.
String getDirectory(const String& path);
// The last part of the path (with a final '/' it keeps: "a/b/" gives "b/").
String getFileName(const String& path);
// The path unchanged (there are no short names here).
String getLongPath(const String& path);
}  // namespace Path

// File operations by path; each returns false (or an empty text) on failure with errno telling
// why, and throws nothing.
namespace File {
bool isDirectory(const String& path);
// Copies the source onto the destination (created or overwritten): only the data extents move,
// so a sparse source gives a sparse copy of the same size.
bool copy(const String& destination, const String& source);
bool remove(const String& path);
// Hidden and temporary are no file attributes here: a working file is hidden by its leading dot
// and removed by its owner. Does nothing.
void setHiddenTemporary(const String& path, bool set);
// Makes `target` name the content of `replacement`: the replacement is synced, takes the
// target's owner (when permitted) and permission bits, is renamed over the target, and the
// folder is synced. A symbolic link as the target is replaced itself. Once renamed the result is
// true: a folder that cannot be synced then is noted in the debug file.
bool replace(const String& replacement, const String& target);
// Creates a new empty working file ".~wtXXXXXX" (mode 0600) beside `target` and returns its path;
// empty when it cannot be created.
String createWorkingFile(const String& target);
// The identity of a file: two paths name the same file when their identities are equal.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
// The identity of the file that `path` names, symbolic links followed.
bool getFileId(const String& path, FileId* id);
// Whether the directory `path` can be listed.
bool canReadDirectory(const String& path);
// Whether `path` itself is a symbolic link (the link is not followed).
bool isSymbolicLink(const String& path);
// Whether nothing at all is at `path` (not even a dangling symbolic link); false too when that
// cannot be told.
bool isMissing(const String& path);
// Whether `path` names something other than a regular file (a folder, a FIFO, a device, a socket),
// symbolic links followed; false too when that cannot be told.
bool isSpecialFile(const String& path);
}  // namespace File

// The entries of one directory: regular files and directories (also through symbolic links),
// sorted by name in byte order. Dangling links, links that loop and special files are skipped.
// A plain heap object: free it with destroy.
class DirectoryEnumerator {
 public:
  // Canonicalises `directory` (an empty result means "./") and appends '/'.
  static DirectoryEnumerator* create(const String& directory);
  // The full path of the next entry; empty at the end or when the directory cannot be read.
  String next();
  void destroy();

 private:
  DirectoryEnumerator() = default;
  ~DirectoryEnumerator() = default;
  String directory_;
  SimpleArray<String> names_;
  uint32_t index_ = 0;
  bool read_ = false;
};

// What a storage that writes aside offers to make its content final.
class StorageRollback {
 public:
  // Makes the written content the target's; throws errOperationFailed "commit failed!" when it
  // cannot, leaving the target as it was and the storage usable for another commit.
  virtual void commit() = 0;
  virtual ~StorageRollback() = default;
};

// A disk storage whose writes become the content of the named file only at commit. Until then
// an existing file stays byte-identical and a missing one stays missing: the storage writes a
// working file in the target's folder and publishes it at commit, replacing an existing target
// or, for a new one, failing when a file of that name appeared meanwhile. The working file has no
// name until then (O_TMPFILE), so no ending of the process, SIGKILL included, leaves it behind;
// getName names the hidden path ".~wtXXXXXX" beside the target that it is linked under at commit
// just before the rename over an existing target (a new target gets its own name at once). Where
// the file system makes no nameless files, the working file is created under that hidden name
// instead; such a file, and one that keeps the name after a rename at commit failed, is removed
// when the storage is released without a commit (only while the name is still its own).
// Once the target's name holds the new content the commit has succeeded; a folder that cannot be
// synced afterwards is noted in the debug file. After a commit the same descriptor writes the
// target directly, at the same position. A symbolic link as the target is followed: the file it
// names is replaced and the link stays; hard links of a replaced file keep the old content.
class DiskStorageWithRollback : public DiskStorage, public StorageRollback {
 public:
  // Access 1-3; disposition 0-5 (0: 1 for reading, 4 for writing, 2 for both). Reading needs
  // disposition 1. Outcomes for writing: an existing target is copied into the working file
  // (dispositions 1, 2) or replaced by an empty one (4, 5), 3 throws errAlreadyExists; a missing
  // target is created (2, 3, 4) or throws errNotFound (1, 5). An existing target that this
  // process may not write throws errAccessDenied.
  static AutoPtr<DiskStorageWithRollback> create(const String& path, int32_t access, int32_t disposition);
};

}  // namespace Orvane

namespace _Orv_Internal_NS_ {
// A folder held open so that files are made in that very folder by plain name, as the locator of
// an indirect document's component files does. Each returns -1 with errno set on failure.
// Opens the folder at `path`.
int openFolder(const Orvane::String& path);
void closeFolder(int folder);
// Opens the file `name` of the folder for writing: created mode 0644 when missing, never through
// a symbolic link, and a FIFO under the name does not block the open. Anything but a regular file
// gives -1 with `regular` false (errno untouched). The file is then held with a writer's
// whole-file lock (one that another open file holds fails) and emptied, and the descriptor,
// blocking, is the caller's.
int openFolderFileForWriting(int folder, const Orvane::String& name, bool& regular);
// Test switch: the error (EOPNOTSUPP, EISDIR) with which the file system is made to refuse the
// nameless working files of rollback storages, so that they are made under a name; 0 restores.
void setNamelessWorkingFilesRefusedForTest(int error);
}  // namespace _Orv_Internal_NS_
