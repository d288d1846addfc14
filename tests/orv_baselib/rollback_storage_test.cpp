// Rollback storage: the outcome table with what is visible under the name meanwhile, for nameless
// working files and for named ones where the file system makes no nameless files, races on a new
// name, failed commits that can be retried, a folder that cannot be synced after the publication,
// links, modes, disk full, and runs killed at any moment.
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "storage_test_util.h"

using namespace Orvane;
using namespace storage_test;

namespace storage_test {
// The fsync counters of the test support code. As used here, fsyncPasses calls succeed first, then
// fsyncFailures calls fail with fsyncError, each failure counting fsyncFailures down.
extern int fsyncFailures;
extern int fsyncError;
extern int fsyncPasses;
}  // namespace storage_test

namespace {

// Eleven bytes. An edit copy starts with this size, and writing "NEW" over its first three bytes
// gives "NEW content".
const std::string kOld = "old content";

std::string nameOf(Storage* s) { return std::string(s->getName().c_str()); }

// The kinds of working file: nameless, and named where the file system refuses nameless files
// (made so through the test switch, with the errors that such file systems give).
struct WorkingFileKind {
  const char* name;
  // Any other value is the errno that the test switch gives when a nameless file is requested,
  // which forces a named working file.
  int refusal;  // 0: nameless files are made
};
const WorkingFileKind kKinds[] = {
    {"nameless working file", 0},
    {"named working file (O_TMPFILE refused with EOPNOTSUPP)", EOPNOTSUPP},
    {"named working file (O_TMPFILE refused with EISDIR)", EISDIR},
};

// Makes the working files of one kind for a scope.
class UsingKind {
 public:
  // Sets the switch for the scope. The destructor sets it back to 0 so that later tests make
  // nameless working files again.
  explicit UsingKind(const WorkingFileKind& kind) {
    _Orv_Internal_NS_::setNamelessWorkingFilesRefusedForTest(kind.refusal);
  }
  ~UsingKind() { _Orv_Internal_NS_::setNamelessWorkingFilesRefusedForTest(0); }
};

// Points _KVMT_DEBUG_FILE at `path` for a scope.
class DebugFileAt {
 public:
  // Overwrites any earlier value. The storage notes problems that are not failures in this file,
  // and the tests read them back.
  explicit DebugFileAt(const std::string& path) { setenv("_KVMT_DEBUG_FILE", path.c_str(), 1); }
  ~DebugFileAt() { unsetenv("_KVMT_DEBUG_FILE"); }
};

// The names in `dir`, hidden ones included, sorted.
std::vector<std::string> allNames(const std::string& dir) {
  // An empty prefix lists every entry, hidden ones included, and "." and ".." are then removed.
  std::vector<std::string> names = namesWithPrefix(dir, "");
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n == "." || n == ".."; }),
              names.end());
  return names;
}

}  // namespace

// Runs every working-file kind, commit or release, both write accesses, dispositions 0 to 5, and a
// missing or existing target, each in a fresh folder.
TEST(RollbackStorage, OutcomeTable) {
  enum Outcome { kEditCopy, kReplace, kNew, kAlreadyExists, kNotFound };
  // Disposition 0 means the default: kCreateAlways for write-only access and kOpenAlways for
  // read-write. An existing target is refused under kCreateNew, edited as a copy for dispositions
  // up to kOpenAlways, and replaced otherwise. For example, read-write with 0 on an existing file
  // becomes kOpenAlways, so it is an edit copy. A missing target is refused by kOpenExisting and
  // kTruncateExisting and made new by every other disposition.
  auto expected = [](int32_t access, int32_t disp, bool exists) {
    if (disp == 0) disp = access == kAccessWrite ? kCreateAlways : kOpenAlways;
    if (exists) return disp == kCreateNew ? kAlreadyExists : disp <= kOpenAlways ? kEditCopy : kReplace;
    return disp == kOpenExisting || disp == kTruncateExisting ? kNotFound : kNew;
  };
  for (const WorkingFileKind& kind : kKinds) {
    const UsingKind usingKind(kind);
    const bool named = kind.refusal != 0;
    for (bool commit : {false, true}) {
      for (int32_t access : {kAccessWrite, kAccessReadWrite}) {
        for (int32_t disp = 0; disp <= 5; ++disp) {
          for (bool exists : {false, true}) {
            TempDir dir;
            const std::string target = dir.file("doc.djvu");
            if (exists) writeFile(target, kOld);
            const Outcome want = expected(access, disp, exists);
            const std::string name = std::string(kind.name) + ", access " + std::to_string(access) + ", disposition " +
                                     std::to_string(disp) + (exists ? ", existing" : ", missing") +
                                     (commit ? ", committed" : ", released");
            if (want == kAlreadyExists || want == kNotFound) {
              expectThrow([&] { DiskStorageWithRollback::create(str(target), access, disp); },
                          want == kAlreadyExists ? errAlreadyExists : errNotFound, nullptr, name);
            } else {
              AutoPtr<DiskStorageWithRollback> s = DiskStorageWithRollback::create(str(target), access, disp);
              // Meanwhile the name shows the old file or nothing. getName names a hidden working path
              // beside it: a named working file stands there, a nameless one nowhere in the folder.
              const std::vector<std::string> working = workingFiles(dir.path());
              const std::string w = nameOf(s.get());
              // The working name is the target's folder plus ".~wt" and six more characters, ten
              // in all, which is why a leftover name in the killed-run test has length 10.
              EXPECT_EQ(w.rfind(dir.file(".~wt"), 0), 0u) << name << ": " << w;
              EXPECT_EQ(w.size(), dir.file("").size() + 10) << name << ": " << w;
              // The folder holds only the old target, if any, and the named working file, if any.
              EXPECT_EQ(allNames(dir.path()).size(), (exists ? 1u : 0u) + (named ? 1u : 0u)) << name;
              if (named) {
                ASSERT_EQ(working.size(), 1u) << name;
                EXPECT_EQ(w, dir.file(working[0])) << name;
              } else {
                EXPECT_TRUE(working.empty()) << name;
              }
              // readFile gives "<missing>" when no file is at the path.
              EXPECT_EQ(readFile(target), exists ? kOld : "<missing>") << name;
              EXPECT_EQ(s->getSize(), want == kEditCopy ? kOld.size() : 0u) << name;
              if (want == kEditCopy) {
                // An edit copy starts with the old bytes. Rewinding makes "NEW" overwrite them
                // from offset 0.
                EXPECT_EQ(readExactly(s.get(), 3, name), "old") << name;
                s->setPos(0);
              }
              s->writeBytes("NEW", 3);
              EXPECT_EQ(readFile(target), exists ? kOld : "<missing>") << name;
              if (commit) {
                s->commit();
                EXPECT_EQ(nameOf(s.get()), target) << name;
              }
              s = nullptr;
              // Released storage leaves the target as it was. A committed edit copy keeps the old
              // bytes after the three written, and a replacement or new file holds only "NEW".
              const std::string after = !commit ? (exists ? kOld : "<missing>") : want == kEditCopy ? "NEW content" : "NEW";
              EXPECT_EQ(readFile(target), after) << name;
            }
            // Checked for every case, the refused ones included: nothing is left behind.
            EXPECT_TRUE(workingFiles(dir.path()).empty()) << name;
          }
        }
      }
    }
  }
}

// Read access works on the target itself, with no working file. A duplicate starts at the same
// position, 4, and commit changes nothing.
TEST(RollbackStorage, ReadModeAndRefusedCodes) {
  TempDir dir;
  const std::string target = dir.file("doc");
  writeFile(target, kOld);
  AutoPtr<DiskStorageWithRollback> r = DiskStorageWithRollback::create(str(target), kAccessRead, kDispositionDefault);
  EXPECT_EQ(nameOf(r.get()), target);
  EXPECT_TRUE(workingFiles(dir.path()).empty());
  r->setPos(4);
  AutoPtr<Storage> dup = r->duplicate();
  EXPECT_EQ(dup->getPos(), 4u);
  r->commit();  // nothing to do
  EXPECT_EQ(readFile(target), kOld);
  // Refused: read access with a disposition that creates or truncates, access values 0 and 4, and
  // dispositions 6 and -1.
  struct Case {
    int32_t access, disp, code;
  } const cases[] = {{kAccessRead, kOpenAlways, errInvalidParam}, {kAccessRead, kCreateAlways, errInvalidParam},
                     {kAccessRead, kTruncateExisting, errInvalidParam}, {0, 0, errInvalidParam},
                     {4, 0, errInvalidParam}, {kAccessWrite, 6, errInvalidParam}, {kAccessWrite, -1, errInvalidParam}};
  for (const Case& c : cases) {
    expectThrow([&] { DiskStorageWithRollback::create(str(target), c.access, c.disp); }, c.code, nullptr,
                "access " + std::to_string(c.access) + " disposition " + std::to_string(c.disp));
  }
  expectThrow([&] { DiskStorageWithRollback::create(str(dir.file("missing")), kAccessRead, kOpenExisting); }, errNotFound, nullptr,
              "reading a missing file");
  // A writer's working file cannot be shared, so duplicate throws errDuplicateFailed.
  AutoPtr<DiskStorageWithRollback> w = DiskStorageWithRollback::create(str(target), kAccessWrite, kDispositionDefault);
  expectThrow([&] { w->duplicate(); }, errDuplicateFailed, "DiskStorageWithRollback: could not duplicate the storage!",
              "duplicate of a writer");
}

// Two writers on a name that did not exist: the first commit publishes, and the second throws
// "commit failed!" without touching the first one's file, before or after the loser is released.
TEST(RollbackStorage, FirstCommitOnANewNameWins) {
  TempDir dir;
  const std::string target = dir.file("new.djvu");
  AutoPtr<DiskStorageWithRollback> first = DiskStorageWithRollback::create(str(target), kAccessWrite, kDispositionDefault);
  AutoPtr<DiskStorageWithRollback> second = DiskStorageWithRollback::create(str(target), kAccessWrite, kDispositionDefault);
  first->writeBytes("first", 5);
  second->writeBytes("second", 6);
  first->commit();
  expectThrow([&] { second->commit(); }, errOperationFailed, "commit failed!", "second commit on one new name");
  EXPECT_EQ(readFile(target), "first");
  second = nullptr;
  EXPECT_EQ(readFile(target), "first") << "releasing the loser keeps the winner's output";
  first = nullptr;
  EXPECT_TRUE(workingFiles(dir.path()).empty());
}

TEST(RollbackStorage, ReleaseRemovesOnlyItsOwnWorkingFile) {
  {
    // A named working file moved away, and another file put under its name.
    const UsingKind usingKind(kKinds[1]);
    // Named working file: after it is renamed away, a foreign file takes its path. Release must
    // not remove that file, and without a commit the target never appears.
    TempDir dir;
    AutoPtr<DiskStorageWithRollback> s = DiskStorageWithRollback::create(str(dir.file("doc")), kAccessWrite, kDispositionDefault);
    const std::string working = nameOf(s.get());
    ASSERT_EQ(rename(working.c_str(), dir.file("moved").c_str()), 0);
    writeFile(working, "someone else's");
    s = nullptr;
    EXPECT_EQ(readFile(working), "someone else's");
    EXPECT_EQ(readFile(dir.file("doc")), "<missing>");
  }
  // Another file under the name that a nameless working file would be linked under stays, whether
  // the storage is released or commits over an existing target (it links under a fresh name).
  for (bool commit : {false, true}) {
    // The default, nameless kind applies here, since UsingKind ended with its block. The folder
    // ends with exactly the target and the foreign file.
    const std::string what = commit ? "committed" : "released";
    TempDir dir;
    writeFile(dir.file("doc"), kOld);
    AutoPtr<DiskStorageWithRollback> s = DiskStorageWithRollback::create(str(dir.file("doc")), kAccessWrite, kDispositionDefault);
    const std::string working = nameOf(s.get());
    writeFile(working, "someone else's");
    s->writeBytes("new", 3);
    if (commit) s->commit();
    s = nullptr;
    EXPECT_EQ(readFile(working), "someone else's") << what;
    EXPECT_EQ(readFile(dir.file("doc")), commit ? "new" : kOld) << what;
    EXPECT_EQ(allNames(dir.path()).size(), 2u) << what << ": nothing but the target and the other file";
  }
}

TEST(RollbackStorage, FailedCommitKeepsEverythingAndMayBeRetried) {
  struct Case {
    const char* name;
    bool existing;
    // With fault 1 the target's name holds a non-empty directory, which the rename of a file
    // cannot replace.
    int fault;  // 0: fsync fails with EIO; 1: a non-empty directory takes the target's name
  } const cases[] = {
      {"fsync EIO, existing target", true, 0},
      {"fsync EIO, new target", false, 0},
      {"directory at the name, existing target", true, 1},
      {"directory at the name, new target", false, 1},
  };
  // One named kind is enough here, as the refusal code does not change the commit path.
  for (const WorkingFileKind& kind : {kKinds[0], kKinds[1]}) {
    const UsingKind usingKind(kind);
    const bool named = kind.refusal != 0;
    for (const Case& c : cases) {
      const std::string what = std::string(kind.name) + ", " + c.name;
      TempDir dir;
      const std::string target = dir.file("doc");
      if (c.existing) writeFile(target, kOld);
      AutoPtr<DiskStorageWithRollback> s = DiskStorageWithRollback::create(str(target), kAccessWrite, kDispositionDefault);
      const std::string working = nameOf(s.get());
      s->writeBytes("written", 7);
      if (c.fault == 0) {
        // The next fsync fails with EIO.
        fsyncFailures = 1;
        fsyncError = EIO;
      } else {
        // unlink clears an existing target, and for a new target it finds nothing; the directory
        // then takes the name.
        unlink(target.c_str());
        ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
        writeFile(target + "/inside", "x");
      }
      expectThrow([&] { s->commit(); }, errOperationFailed, "commit failed!", what);
      // Cleared so that the retry's syncs succeed.
      fsyncFailures = 0;
      // A failed commit keeps the working name and the written bytes, and the storage stays ready
      // to commit again.
      EXPECT_EQ(nameOf(s.get()), working) << what;
      EXPECT_EQ(contentOf(s->getHandle()), "written") << what;
      // A nameless file that was linked for a rename that failed keeps its name: a file cannot be
      // linked again once its only name is gone. Before the link it stays nameless.
      const bool linked = named || (c.fault == 1 && c.existing);
      EXPECT_EQ(workingFiles(dir.path()).size(), linked ? 1u : 0u) << what;
      if (linked) {
        EXPECT_EQ(readFile(working), "written") << what;
      }
      if (c.fault == 0) {
        EXPECT_EQ(readFile(target), c.existing ? kOld : "<missing>") << what;
      } else {
        EXPECT_EQ(readFile(target + "/inside"), "x") << what << ": the directory is untouched";
        // Removes the directory and its file, so the retry can publish under the name.
        ASSERT_EQ(std::system(("rm -r '" + target + "'").c_str()), 0);
      }
      // The retry publishes "written" and leaves no working file in either kind.
      s->commit();
      EXPECT_EQ(readFile(target), "written") << what;
      EXPECT_TRUE(workingFiles(dir.path()).empty()) << what;
    }
  }
}

// Once the target's name holds the new content the commit has succeeded: a folder sync that fails
// afterwards (fsync EIO, or a folder that this user may write and search but not read) is noted in
// the debug file, and the storage goes on writing the target.
TEST(RollbackStorage, AFolderThatCannotBeSyncedAfterThePublicationIsNoFailure) {
  const char* const kNoted = " is published, but its folder could not be synced: ";
  for (const WorkingFileKind& kind : {kKinds[0], kKinds[1]}) {
    const UsingKind usingKind(kind);
    for (bool existing : {false, true}) {
      const std::string what = std::string(kind.name) + (existing ? ", existing target" : ", new target");
      TempDir dir, logs;
      const DebugFileAt debugFile(logs.file("debug"));
      const std::string target = dir.file("doc");
      if (existing) writeFile(target, kOld);
      AutoPtr<DiskStorageWithRollback> s = DiskStorageWithRollback::create(str(target), kAccessWrite, kDispositionDefault);
      s->writeBytes("new", 3);
      // Lets the file's own fsync pass, so that the single failure hits the folder's sync that
      // follows it.
      fsyncPasses = 1;  // the file's own sync
      fsyncFailures = 1;
      fsyncError = EIO;
      try {
        s->commit();
      } catch (const Exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
      }
      // The failure was used up, which proves that the folder sync was attempted after
      // publication.
      EXPECT_EQ(fsyncFailures, 0) << what << ": the folder was not synced";
      fsyncFailures = fsyncPasses = 0;
      EXPECT_EQ(readFile(target), "new") << what;
      EXPECT_EQ(nameOf(s.get()), target) << what;
      EXPECT_TRUE(workingFiles(dir.path()).empty()) << what;
      const std::string noted = readFile(logs.file("debug"));
      EXPECT_NE(noted.find(target + kNoted), std::string::npos) << what << ": " << noted;
      EXPECT_NE(noted.find("Input/output error"), std::string::npos) << what << ": " << noted;
      // After the commit, writes go to the published target: "new" plus "er" gives "newer".
      s->writeBytes("er", 2);
      s = nullptr;
      EXPECT_EQ(readFile(target), "newer") << what;
    }
  }
  // A folder of mode 0733 as an unprivileged user (uid 65534 when the test runs as root; otherwise
  // mode 0333 on a folder of the test's own user).
  const bool root = geteuid() == 0;
  // Root bypasses permission checks, so the child drops to uid 65534, for which 0733 gives write
  // and search but no read as "other". A non-root user gets the same through 0333 on its own
  // folder. The outer folder is 0711 so that the child can pass through it.
  const uid_t user = root ? 65534 : geteuid();
  for (bool existing : {false, true}) {
    const std::string what = existing ? "unreadable folder, existing target" : "unreadable folder, new target";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    const std::string folder = dir.file("out");
    const std::string target = folder + "/doc";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    if (existing) {
      writeFile(target, kOld, 0644);
      // The existing target and the debug log belong to the child's user, so it can replace the
      // target and write its note.
      ASSERT_EQ(chown(target.c_str(), user, user), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), root ? 0733 : 0333), 0);
    const std::string log = dir.file("debug");
    writeFile(log, "", 0600);
    ASSERT_EQ(chown(log.c_str(), user, user), 0);
    const DebugFileAt debugFile(log);
    // Child status 3 means the privileges could not be dropped, 4 means the folder can still be
    // opened for reading, 1 means the commit threw, and 0 means it succeeded.
    const int status = inChild([&] {
      if (root && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) return 3;
      if (open(folder.c_str(), O_RDONLY | O_DIRECTORY) >= 0) return 4;
      AutoPtr<DiskStorageWithRollback> s = DiskStorageWithRollback::create(str(target), kAccessWrite, kDispositionDefault);
      s->writeBytes("new", 3);
      try {
        s->commit();
      } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s", what.c_str(), e.what());
        return 1;
      }
      return 0;
    });
    ASSERT_NE(status, 3) << what << ": could not become uid " << user << " (setuid needs root)";
    ASSERT_NE(status, 4) << what << ": the folder can still be read, so the case is not made";
    EXPECT_EQ(status, 0) << what;
    // Restores read access so the parent can check the folder's contents.
    chmod(folder.c_str(), 0700);
    EXPECT_EQ(readFile(target), "new") << what;
    EXPECT_EQ(allNames(folder), std::vector<std::string>({"doc"})) << what;
    const std::string noted = readFile(log);
    EXPECT_NE(noted.find(target + kNoted), std::string::npos) << what << ": " << noted;
    EXPECT_NE(noted.find("Permission denied"), std::string::npos) << what << ": " << noted;
  }
}

// Publication keeps the descriptor and its position. The storage writes the very inode now under
// the target's name, so "XY" at offset 2 turns "abcdef" into "abXYef" at once, and the second
// commit leaves the position at 4.
TEST(RollbackStorage, AfterCommitTheSameDescriptorWritesTheTarget) {
  TempDir dir;
  const std::string target = dir.file("doc");
  writeFile(target, kOld, 0640);
  AutoPtr<DiskStorageWithRollback> s = DiskStorageWithRollback::create(str(target), kAccessWrite, kDispositionDefault);
  s->writeBytes("abcdef", 6);
  s->setPos(2);
  s->commit();
  EXPECT_EQ(s->getPos(), 2u);
  EXPECT_EQ(nameOf(s.get()), target);
  struct stat mine;
  ASSERT_EQ(fstat(s->getHandle(), &mine), 0);
  EXPECT_EQ(mine.st_ino, statOf(target).st_ino) << "the published inode is the one we write";
  s->writeBytes("XY", 2);
  EXPECT_EQ(readFile(target), "abXYef");
  s->commit();
  EXPECT_EQ(readFile(target), "abXYef") << "a second commit changes nothing";
  EXPECT_EQ(s->getPos(), 4u);
  s = nullptr;
  EXPECT_EQ(readFile(target), "abXYef");
  EXPECT_TRUE(workingFiles(dir.path()).empty());
}

// Both symbolic links are followed: "out" points to an existing file, "dangling" to one that does
// not exist yet. The working file is made in the linked file's folder, and the storage's name
// becomes the resolved path.
TEST(RollbackStorage, SymbolicLinksStayLinks) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  writeFile(dir.file("sub/doc"), kOld);
  ASSERT_EQ(link(dir.file("sub/doc").c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(symlink("sub/doc", dir.file("out").c_str()), 0);
  ASSERT_EQ(symlink("sub/fresh", dir.file("dangling").c_str()), 0);
  for (const char* link : {"out", "dangling"}) {
    AutoPtr<DiskStorageWithRollback> s = DiskStorageWithRollback::create(str(dir.file(link)), kAccessWrite, kDispositionDefault);
    EXPECT_EQ(std::string(Path::getDirectory(s->getName()).c_str()), dir.file("sub/"))
        << link << ": the working file is in the linked file's folder";
    s->writeBytes("new", 3);
    s->commit();
    EXPECT_EQ(nameOf(s.get()), dir.file(std::string(link) == "out" ? "sub/doc" : "sub/fresh")) << link;
  }
  struct stat st;
  ASSERT_EQ(lstat(dir.file("out").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(dir.file("out")), "new");
  EXPECT_EQ(readFile(dir.file("sub/fresh")), "new");
  ASSERT_EQ(lstat(dir.file("dangling").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Publication puts a new inode under "sub/doc" instead of writing into the old one, so the hard
  // link still holds the old bytes.
  EXPECT_EQ(readFile(dir.file("hard")), kOld) << "a hard link keeps the replaced file's content";
}

TEST(RollbackStorage, ReadOnlyTargetIsRefusedAtConstruction) {
  TempDir dir;
  const std::string target = dir.file("ro");
  writeFile(target, kOld, 0444);
  // As root every file is writable: the check runs as an ordinary user.
  const uid_t user = geteuid() == 0 ? 65534 : geteuid();
  ASSERT_EQ(chown(dir.path().c_str(), user, user) == 0 || geteuid() != 0, true);
  ASSERT_EQ(chown(target.c_str(), user, user) == 0 || geteuid() != 0, true);
  // The child returns 0 only for errAccessDenied with the target's path in the message, 1 if
  // creation succeeded, 2 for any other exception, and 3 if it could not drop root.
  EXPECT_EQ(inChild([&] {
              if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) return 3;
              try {
                DiskStorageWithRollback::create(str(target), kAccessWrite, kDispositionDefault);
                return 1;
              } catch (const Exception& e) {
                return e.getErrorCode() == errAccessDenied && std::strstr(e.what(), target.c_str()) ? 0 : 2;
              }
            }),
            0);
  EXPECT_EQ(readFile(target), kOld);
  EXPECT_TRUE(workingFiles(dir.path()).empty());
}

// The working file is created 0600. On commit the published file takes the existing target's mode
// 0640 and, as root, its owner 65534.
TEST(RollbackStorage, ModesOfThePublishedFile) {
  TempDir dir;
  const std::string target = dir.file("kept");
  writeFile(target, kOld, 0640);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  }
  {
    AutoPtr<DiskStorageWithRollback> s = DiskStorageWithRollback::create(str(target), kAccessWrite, kDispositionDefault);
    struct stat working;
    ASSERT_EQ(fstat(s->getHandle(), &working), 0);
    EXPECT_EQ(working.st_mode & 07777, 0600u) << "a working file is private";
    s->commit();
  }
  EXPECT_EQ(statOf(target).st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(statOf(target).st_uid, 65534u) << "the owner is kept where permitted";
    EXPECT_EQ(statOf(target).st_gid, 65534u);
  }
  // A new target gets 0666 masked by the umask: 022 gives 0644, 027 gives 0640 and 077 gives 0600.
  // The umask is restored after each case.
  for (mode_t mask : {022, 027, 077}) {
    const std::string fresh = dir.file("fresh" + std::to_string(mask));
    const mode_t old = umask(mask);
    {
      AutoPtr<DiskStorageWithRollback> s = DiskStorageWithRollback::create(str(fresh), kAccessWrite, kDispositionDefault);
      s->commit();
    }
    umask(old);
    EXPECT_EQ(statOf(fresh).st_mode & 07777, 0666u & ~mask) << "umask " << mask;
  }
}

TEST(RollbackStorage, DiskFullLeavesTheTargetAndNoWorkingFile) {
  TempDir dir;
  const std::string small = dir.file("small");
  const std::string big = dir.file("big");
  writeFile(small, kOld);
  writeFile(big, std::string(8192, 'b'));
  // Runs f in a child with a 4096-byte file-size limit. SIGXFSZ is ignored so that an oversized
  // write fails with an error instead of killing the child. Status 4 means the limit could not be
  // set.
  auto limited = [](const std::function<int()>& f) {
    return inChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {4096, 4096};
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 4;
      return f();
    });
  };
  // Writing past the limit: the write throws; the release removes the working file.
  EXPECT_EQ(limited([&] {
              // Writing 8192 bytes into the working file passes the limit and throws. Releasing
              // the storage afterwards leaves the old target and no working file.
              AutoPtr<DiskStorageWithRollback> s = DiskStorageWithRollback::create(str(small), kAccessWrite, kDispositionDefault);
              const std::string block(8192, 'w');
              try {
                s->writeBytes(block.data(), block.size());
                return 1;
              } catch (const Exception&) {
                return 0;
              }
            }),
            0);
  EXPECT_EQ(readFile(small), kOld);
  EXPECT_TRUE(workingFiles(dir.path()).empty());
  // The edit copy of a target above the limit fails with the copy's subject.
  EXPECT_EQ(limited([&] {
              try {
                // Read-write access on an existing target copies it first. At 8192 bytes the copy
                // passes the limit, and the message names the source and the working path.
                DiskStorageWithRollback::create(str(big), kAccessReadWrite, kDispositionDefault);
                return 1;
              } catch (const Exception& e) {
                const std::string what = e.what();
                return what.find("During copying " + big + " to " + dir.path() + "/.~wt") != std::string::npos ? 0 : 2;
              }
            }),
            0);
  EXPECT_EQ(readFile(big), std::string(8192, 'b'));
  EXPECT_TRUE(workingFiles(dir.path()).empty());
}

namespace {

// Sixteen chunks of 64 KiB, one MiB in all, which is the content a completed run leaves.
constexpr int kChunks = 16;
constexpr size_t kChunkBytes = 64 * 1024;

struct Writer {
  pid_t pid;
  FILE* out;
};

// The pipe is close-on-exec, but dup2 onto stdout gives the writer a descriptor without that flag.
// The parent closes its write end, so reads see end of file once the writer is gone. Status 127
// means exec failed.
Writer spawnWriter(const std::string& path) {
  int p[2];
  EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], STDOUT_FILENO);
    execl(ORV_ROLLBACK_WRITER, ORV_ROLLBACK_WRITER, path.c_str(), std::to_string(kChunks).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(p[1]);
  return {pid, fdopen(p[0], "r")};
}

// Reads lines until `count` have come (or the writer ended); the number read.
int readLines(FILE* f, int count) {
  char line[64];
  int n = 0;
  while (n < count && std::fgets(line, sizeof line, f)) ++n;
  return n;
}

}  // namespace

TEST(RollbackStorage, KilledRunLeavesOldOrAllAndNeverAPartialFile) {
  // The killed runs need the external writer tool at this path.
  ASSERT_EQ(access(ORV_ROLLBACK_WRITER, X_OK), 0) << "the writer tool is missing: " << ORV_ROLLBACK_WRITER;
  const std::string all(kChunks * kChunkBytes, 'x');
  // Kill points: microseconds after start, or lines to wait for and then microseconds.
  struct Point {
    int lines;
    int delayUs;
  };
  // The umask can only be read by setting it, so it is set and immediately restored. newMode is
  // what a fresh target gets, for example 0644 under 022.
  const mode_t mask = umask(0);
  umask(mask);
  const mode_t newMode = 0666u & ~mask;
  {
    // A working file visible in the probe folder would mean the scratch file system cannot make
    // nameless files.
    TempDir probe;
    AutoPtr<DiskStorageWithRollback> s = DiskStorageWithRollback::create(str(probe.file("x")), kAccessWrite, kDispositionDefault);
    ASSERT_TRUE(workingFiles(probe.path()).empty())
        << "the scratch folder's file system makes no nameless files, which this test is about";
  }
  int committed = 0, rolledBack = 0, leftLinked = 0;
  for (bool existing : {false, true}) {
    // A first run measures how long the commit takes here, so that the kills spread over it.
    int commitUs = 0;
    {
      // Timing run: after the chunk lines, the time until one more line arrives is taken as the
      // commit's duration, and the writer must exit with 0.
      TempDir dir;
      if (existing) writeFile(dir.file("out.djvu"), kOld, 0640);
      Writer w = spawnWriter(dir.file("out.djvu"));
      readLines(w.out, kChunks);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(readLines(w.out, 1), 1) << "the writer did not commit";
      commitUs = int(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
      int status;
      waitpid(w.pid, &status, 0);
      fclose(w.out);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Kills right at the start, after 2 ms, after one line, after half the chunks and after all
    // but one. Sixteen more come after every chunk, at 0% to 150% of the measured commit time in
    // steps of 10%; for example, 400 us gives delays 0, 40 and so on up to 600.
    std::vector<Point> points = {{0, 0}, {0, 2000}, {1, 0}, {kChunks / 2, 0}, {kChunks - 1, 0}};
    for (int step = 0; step <= 15; ++step) points.push_back({kChunks, commitUs * step / 10});
    for (const Point& p : points) {
      TempDir dir;
      const std::string target = dir.file("out.djvu");
      ino_t inode = 0;
      if (existing) {
        writeFile(target, kOld, 0640);
        inode = statOf(target).st_ino;
      }
      const std::string name = std::string(existing ? "existing" : "new") + " target, killed after " +
                               std::to_string(p.lines) + " lines + " + std::to_string(p.delayUs) + " us";
      Writer w = spawnWriter(target);
      readLines(w.out, p.lines);
      if (p.delayUs) std::this_thread::sleep_for(std::chrono::microseconds(p.delayUs));
      kill(w.pid, SIGKILL);
      int status;
      waitpid(w.pid, &status, 0);
      fclose(w.out);
      const std::vector<std::string> working = workingFiles(dir.path());
      const std::string content = readFile(target);
      // Only two outcomes are accepted: the whole content with the right mode, or the old state.
      // An existing target keeps its bytes, inode and mode; a new one stays absent.
      if (content == all) {
        ++committed;
        EXPECT_TRUE(working.empty()) << name;
        EXPECT_EQ(statOf(target).st_mode & 07777, existing ? 0640u : newMode) << name;
      } else {
        ++rolledBack;
        if (existing) {
          EXPECT_EQ(content, kOld) << name;
          EXPECT_EQ(statOf(target).st_ino, inode) << name;
          EXPECT_EQ(statOf(target).st_mode & 07777, 0640u) << name;
        } else {
          EXPECT_EQ(content, "<missing>") << name << ": never a partial file under the name";
        }
        // Nothing runs at SIGKILL, but a nameless working file has no name to leave: only a kill
        // between its link under the working name and the rename over an existing target leaves
        // it, whole, with the target's mode. A new target gets its name in one step.
        EXPECT_LE(working.size(), existing ? 1u : 0u) << name;
        // A leftover file is a complete copy with the target's mode and a ten-character working
        // name. It is removed after the checks.
        for (const std::string& f : working) {
          ++leftLinked;
          EXPECT_EQ(statOf(dir.file(f)).st_mode & 07777, 0640u) << name;
          EXPECT_TRUE(readFile(dir.file(f)) == all) << name;
          EXPECT_EQ(f.size(), 10u) << name;
          unlink(dir.file(f).c_str());
        }
      }
    }
  }
  // Both outcomes must occur, or the kill points did not straddle the commit.
  std::printf("%d runs committed, %d rolled back (%d of them between link and rename)\n", committed, rolledBack,
              leftLinked);
  EXPECT_GT(committed, 0) << "no kill came after the commit";
  EXPECT_GT(rolledBack, 0) << "no kill came before the commit";
}
