// Disk storage: the access x disposition table, sharing and byte-range locks (also across fork),
// end-of-file handling, flush and disk-full failures, non-regular files, temporary files, the
// enumerator and the path functions.
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>

#include "storage_test_util.h"

using namespace Orvane;
using namespace storage_test;

namespace storage_test {
// Number of upcoming fsync calls that fail; zero lets every call through to the real fsync.
int fsyncFailures = 0;
// The errno that each injected failure leaves behind.
int fsyncError = EIO;
// Number of fsync calls let through before the pending failures begin. It only counts down while
// fsyncFailures is above zero.
int fsyncPasses = 0;
}  // namespace storage_test

// The test executable links with --wrap=fsync: every fsync of the library comes here.
extern "C" int __real_fsync(int fd);
// Passes are used up first, then each failure returns -1 with fsyncError. With failures 1 and
// passes 2, calls one and two reach the real fsync, call three fails and call four is real again.
extern "C" int __wrap_fsync(int fd) {
  if (storage_test::fsyncFailures > 0 && storage_test::fsyncPasses > 0) {
    --storage_test::fsyncPasses;
  } else if (storage_test::fsyncFailures > 0) {
    --storage_test::fsyncFailures;
    errno = storage_test::fsyncError;
    return -1;
  }
  return __real_fsync(fd);
}

namespace {

// The code the library gives EEXIST: the expected error when disposition 3 meets an existing file.
int32_t eexistCode() { return getErrorCodeFromErrno(EEXIST); }

}  // namespace

TEST(DiskStorage, AccessDispositionTable) {
  TempDir dir;
  const std::string old = "old content";
  // Expected: 0 opens; otherwise the error code. `content` is the file afterwards.
  struct Expect {
    int32_t error;
    const char* content;
  };
  // Models the whole table. Access outside 1..3, disposition outside 0..5, or access 1 with
  // disposition 5 is refused as an invalid parameter with the file untouched. Disposition 0
  // becomes 1 for read-only access and 4 otherwise. A missing file fails for dispositions 1 and 5
  // and is created empty otherwise. An existing file fails for 3, is truncated for 4 and 5, and
  // keeps its content for the rest.
  auto expected = [&](int32_t access, int32_t disp, bool exists) -> Expect {
    if (access < 1 || access > 3 || disp < 0 || disp > 5 || (access == 1 && disp == 5)) {
      return {errInvalidParam, exists ? "old content" : "<missing>"};
    }
    if (disp == 0) disp = access == 1 ? 1 : 4;
    if (!exists) {
      if (disp == 1 || disp == 5) return {errNotFound, "<missing>"};
      return {0, ""};
    }
    if (disp == 3) return {eexistCode(), "old content"};
    if (disp == 4 || disp == 5) return {0, ""};
    return {0, "old content"};
  };
  // Both loops run one value past each end (access 0 and 4, disposition -1 and 6), so the
  // invalid-parameter branch is reached from every side.
  for (int32_t access = 0; access <= 4; ++access) {
    for (int32_t disp = -1; disp <= 6; ++disp) {
      for (bool exists : {false, true}) {
        // Each combination gets its own file, so an earlier case's truncation or creation never
        // leaks into a later one.
        const std::string path = dir.file("f" + std::to_string(access) + "_" + std::to_string(disp) + (exists ? "e" : "m"));
        if (exists) writeFile(path, old);
        const Expect e = expected(access, disp, exists);
        const std::string name = "access " + std::to_string(access) + ", disposition " + std::to_string(disp) +
                                 (exists ? ", existing" : ", missing");
        try {
          // The success path asserts the expected error is 0. The catch block asserts the reverse
          // and checks that a refusal left the file as predicted.
          AutoPtr<DiskStorage> s = DiskStorage::create(str(path), access, disp);
          EXPECT_EQ(e.error, 0) << name << ": opened";
          EXPECT_EQ(readFile(path), e.content) << name;
          EXPECT_STREQ(s->getName().c_str(), path.c_str()) << name;
          // Reading works with read access, writing with write access.
          char c;
          if (access & 1) {
            // A new or truncated file is empty, so the one-byte read returns 0; a kept file
            // returns 1.
            EXPECT_EQ(s->readBytes(&c, 1, false), std::string(e.content).empty() ? 0u : 1u) << name;
          } else {
            EXPECT_THROW(s->readBytes(&c, 1, false), Exception) << name;
          }
          s->setPos(0);
          if (access & 2) {
            s->writeBytes("N", 1);
            // The byte is seen by an independent read of the file without any flush.
            EXPECT_EQ(readFile(path)[0], 'N') << name;
          } else {
            EXPECT_THROW(s->writeBytes("N", 1), Exception) << name;
          }
        } catch (const Exception& ex) {
          EXPECT_EQ(ex.getErrorCode(), e.error) << name << ": " << ex.what();
          EXPECT_NE(e.error, 0) << name;
          EXPECT_EQ(readFile(path), e.content) << name;
        }
      }
    }
  }
}

TEST(DiskStorage, SharingBetweenReadersAndWriters) {
  TempDir dir;
  const std::string path = dir.file("shared");
  writeFile(path, "keep me");
  {
    AutoPtr<DiskStorage> reader = DiskStorage::create(str(path), kAccessRead, kOpenExisting);
    AutoPtr<DiskStorage> reader2 = DiskStorage::create(str(path), kAccessRead, kOpenExisting);
    reader->setPos(5);
    AutoPtr<Storage> dup = reader->duplicate();
    EXPECT_EQ(dup->getPos(), 5u) << "a reader's duplicate starts at its position";
    for (int32_t disp : {kCreateAlways, kTruncateExisting, kOpenExisting}) {
      // Checked for a truncating disposition too, because a refused writer must be refused before
      // it empties the file.
      expectThrow([&] { DiskStorage::create(str(path), kAccessWrite, disp); }, 0, path.c_str(),
                  "writer beside a reader, disposition " + std::to_string(disp));
      EXPECT_EQ(readFile(path), "keep me") << "a refused writer never truncates";
    }
    // Across processes: a child sees the same refusal.
    EXPECT_EQ(inChild([&] {
                try {
                  DiskStorage::create(str(path), kAccessReadWrite, kCreateAlways);
                  return 1;
                } catch (const Exception&) {
                  return readFile(path) == "keep me" ? 0 : 2;
                }
              }),
              0);
  }
  {
    AutoPtr<DiskStorage> writer = DiskStorage::create(str(path), kAccessWrite, kOpenExisting);
    expectThrow([&] { DiskStorage::create(str(path), kAccessRead, kOpenExisting); }, 0, nullptr, "reader beside a writer");
    // Unlike a reader's duplicate, a writer's duplicate is refused while the writer is open.
    expectThrow([&] { writer->duplicate(); }, 0, nullptr, "duplicate of a writer");
    EXPECT_EQ(inChild([&] {
                try {
                  DiskStorage::create(str(path), kAccessRead, kOpenExisting);
                  return 1;
                } catch (const Exception&) {
                  return 0;
                }
              }),
              0);
  }
  // Both released: a writer may open again.
  DiskStorage::create(str(path), kAccessWrite, kOpenExisting);
}

TEST(DiskStorage, ByteRangeLocks) {
  TempDir dir;
  const std::string path = dir.file("locks");
  writeFile(path, std::string(100, 'l'));
  // An exclusive lock needs a descriptor open for writing; descriptors from the handle factory
  // hold no whole-file lock, so two of them may write one file.
  auto openRw = [&] { return DiskStorage::create(open(path.c_str(), O_RDWR | O_CLOEXEC), kAccessReadWrite); };
  AutoPtr<DiskStorage> a = openRw();
  AutoPtr<DiskStorage> b = openRw();
  // Length 0 means the lock runs from offset 10 to the end of everything the later cases can
  // reach.
  EXPECT_TRUE(a->lockRegion(10, 0, true));
  struct Case {
    uint64_t offset, length;
    bool exclusive, free;
  } const cases[] = {
      {0, 10, true, true},                   // before the locked range
      {9, 2, false, false},                  // overlaps its first byte
      {uint64_t(1) << 40, 1, false, false},  // length 0 reaches far past the end of the file
      {uint64_t(INT64_MAX), 1, true, false}, // ... to the last offset there is
      {0, UINT64_MAX, true, false},          // an end past INT64_MAX reaches the end too
  };
  for (const Case& c : cases) {
    // tryLockRegion reports a conflict as false instead of waiting.
    const bool got = b->tryLockRegion(c.offset, c.length, c.exclusive);
    EXPECT_EQ(got, c.free) << "offset " << c.offset << " length " << c.length;
    // Each lock that was granted is released, so the next case sees only a's lock.
    if (got) b->unlockRegion(c.offset, c.length);
  }
  // Offsets are limited to INT64_MAX; one past it is a parameter error, not a failed lock.
  expectThrow([&] { b->tryLockRegion(uint64_t(INT64_MAX) + 1, 1, true); }, errInvalidParam, nullptr, "offset past INT64_MAX");
  // Another process holds nothing of ours: it is refused too, and free once we unlock.
  auto childTry = [&] {
    // The child opens its own descriptor, so the result reflects only a's lock on offset 50, which
    // lies inside a's range from 10 onwards.
    return inChild([&] {
      AutoPtr<DiskStorage> c = openRw();
      return c->tryLockRegion(50, 1, true) ? 0 : 1;
    });
  };
  EXPECT_EQ(childTry(), 1);
  // The unlock uses the same offset and length 0 as the lock it undoes.
  a->unlockRegion(10, 0);
  EXPECT_EQ(childTry(), 0);
  // Shared locks coexist; an exclusive one waits for them.
  EXPECT_TRUE(a->lockRegion(0, 10, false));
  EXPECT_TRUE(b->tryLockRegion(0, 10, false));
  EXPECT_FALSE(b->tryLockRegion(0, 10, true)) << "an exclusive lock beside a shared one";
  // Shared locks on reading storages, which share the file.
  AutoPtr<DiskStorage> r1 = DiskStorage::create(str(path), kAccessRead, kOpenExisting);
  AutoPtr<DiskStorage> r2 = DiskStorage::create(str(path), kAccessRead, kOpenExisting);
  // r1 holds bytes 20..24 and r2 holds 22..26. Both shared locks are granted despite the overlap,
  // and b's exclusive byte 24 lies in both.
  EXPECT_TRUE(r1->lockRegion(20, 5, false));
  EXPECT_TRUE(r2->tryLockRegion(22, 5, false));
  EXPECT_FALSE(b->tryLockRegion(24, 1, true));
  // A descriptor opened for reading only cannot take an exclusive lock; this surfaces as an
  // invalid parameter.
  expectThrow([&] { r1->lockRegion(0, 1, true); }, errInvalidParam, "LockFileEx failed!", "exclusive on a reading descriptor");
}

TEST(DiskStorage, EndOfFileFlagAndRewind) {
  TempDir dir;
  const std::string path = dir.file("sixty");
  writeFile(path, std::string(60, 's'));
  AutoPtr<DiskStorage> s = DiskStorage::create(str(path), kAccessRead, kOpenExisting);
  char buf[100];
  expectThrow([&] { s->readBytes(buf, 100, true); }, errReadFailed, "Could not read the bytes specified!", "read-all past the end");
  EXPECT_EQ(s->getPos(), 60u);
  EXPECT_TRUE(s->isEof());
  // Every positioning clears the flag, so a rewound copy copies everything.
  for (int op = 0; op < 3; ++op) {
    s->setPos(60);
    // Reading at the end returns nothing and sets the flag, which the positioning below must
    // clear.
    s->readBytes(buf, 1, false);
    ASSERT_TRUE(s->isEof());
    if (op == 0) s->setPos(0);
    if (op == 1) s->setPosRelative(-60);
    if (op == 2) s->setPosFromEnd(-60);
    EXPECT_FALSE(s->isEof()) << "operation " << op;
    AutoPtr<MemoryStorage> m = MemoryStorage::create();
    // The copy receives all 60 bytes only if the rewind both moved the position and cleared the
    // flag.
    EXPECT_EQ(m->writeFrom(s.get(), 16, nullptr, nullptr), 60u) << "operation " << op;
  }
  // A read of some but not all bytes clears the flag again; a full read leaves it.
  s->setPos(55);
  // Five bytes remain after offset 55, so this is a partial read and the flag stays clear. The
  // next read finds nothing and sets it.
  EXPECT_EQ(s->readBytes(buf, 10, false), 5u);
  EXPECT_FALSE(s->isEof());
  EXPECT_EQ(s->readBytes(buf, 10, false), 0u);
  EXPECT_TRUE(s->isEof());
}

TEST(DiskStorage, PositionsAndSize) {
  TempDir dir;
  const std::string path = dir.file("pos");
  AutoPtr<DiskStorage> s = DiskStorage::create(str(path), kAccessReadWrite, kCreateNew);
  s->writeBytes("0123456789", 10);
  s->setPos(100);
  EXPECT_EQ(s->getSize(), 10u) << "a position past the end changes no size";
  s->writeBytes("x", 1);
  // Writing one byte at offset 100 gives size 101, and bytes 10..99 (90 of them) read back as
  // zeros.
  EXPECT_EQ(s->getSize(), 101u);
  EXPECT_EQ(readFile(path).substr(10, 90), std::string(90, '\0'));
  s->setPos(3);
  // setEof cuts the file at the current position, 3, leaving "012".
  s->setEof();
  EXPECT_EQ(readFile(path), "012");
  expectThrow([&] { s->setPos(uint64_t(INT64_MAX) + 1); }, errInvalidParam, nullptr, "setPos past INT64_MAX");
  expectThrow([&] { s->setPosRelative(-4); }, errInvalidParam, "SetFilePointerEx", "before the start");
  EXPECT_EQ(s->getPos(), 3u);
  expectThrow([&] { s->setPosFromEnd(INT64_MIN); }, 0, "SetFilePointerEx", "from end by INT64_MIN");
  // -1 from the end of the 3-byte file gives position 2.
  s->setPosFromEnd(-1);
  EXPECT_EQ(s->getPos(), 2u);
  // The modification time is the file's.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1262401445, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(s->getLastModified().getTime(), 1262401445);
}

TEST(DiskStorage, FlushFailuresAndTheFilesWithNothingToSync) {
  TempDir dir;
  AutoPtr<DiskStorage> s = DiskStorage::create(str(dir.file("flush")), kAccessWrite, kCreateNew);
  s->writeBytes("x", 1);
  // This first flush reaches the real fsync and succeeds.
  s->flushBuffer();
  fsyncFailures = 1;
  fsyncError = EIO;
  // One injected EIO makes the flush throw; the failure is used up by that single call.
  expectThrow([&] { s->flushBuffer(); }, 0, "DiskStorageImpl::flushBuffer", "fsync EIO");
  // Pipes and /dev/full cannot be synced (EINVAL), a read-only file system neither (EROFS).
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Flushing a pipe succeeds although the real fsync cannot sync a pipe.
  AutoPtr<DiskStorage> pipeStorage = DiskStorage::create(p[1], kAccessWrite);
  pipeStorage->writeBytes("abc", 3);
  pipeStorage->flushBuffer();
  char buf[3];
  // All three bytes reached the pipe.
  ASSERT_EQ(read(p[0], buf, 3), 3);
  close(p[0]);
  fsyncFailures = 1;
  fsyncError = EROFS;
  // An injected EROFS is not reported either, so this flush must not throw.
  s->flushBuffer();
}

TEST(DiskStorage, DiskFull) {
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << "/dev/full is needed: " << std::strerror(errno);
  AutoPtr<DiskStorage> full = DiskStorage::create(fd, kAccessWrite);
  expectThrow([&] { full->writeBytes("x", 1); }, 0, "DiskStorageImpl::writeBytes", "/dev/full");
  full->flushBuffer();
  // A file size limit: the write past it fails with EFBIG, the bytes before it stay.
  TempDir dir;
  const std::string path = dir.file("limited");
  EXPECT_EQ(inChild([&] {
              // Ignoring SIGXFSZ turns a write past the limit into an EFBIG failure instead of
              // ending the child.
              signal(SIGXFSZ, SIG_IGN);
              struct rlimit rl = {4096, 4096};
              setrlimit(RLIMIT_FSIZE, &rl);
              AutoPtr<DiskStorage> s = DiskStorage::create(str(path), kAccessWrite, kCreateNew);
              std::string block(8192, 'f');
              try {
                // 8192 bytes against a 4096-byte limit. The child returns 1 if nothing threw, 2 if
                // the message is not the write failure, and 3 if the first 4096 bytes were not
                // kept.
                s->writeBytes(block.data(), block.size());
                return 1;
              } catch (const Exception& e) {
                if (!std::strstr(e.what(), "DiskStorageImpl::writeBytes")) return 2;
              }
              return readFile(path) == std::string(4096, 'f') ? 0 : 3;
            }),
            0);
}

TEST(DiskStorage, OnlyRegularFilesByPath) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink("sub", dir.file("linkToDir").c_str()), 0);
  constexpr const char* kFolder = ": a folder, not a file";
  constexpr const char* kSpecial = ": not a regular file";
  struct Case {
    std::string path;
    int32_t access;
    const char* kind;  // what the text says the path is
  } const cases[] = {
      {dir.file("fifo"), kAccessRead, kSpecial}, {dir.file("fifo"), kAccessWrite, kSpecial},
      {dir.file("fifo"), kAccessReadWrite, kSpecial}, {dir.file("sub"), kAccessRead, kFolder},
      {dir.file("sub"), kAccessWrite, kFolder}, {dir.file("linkToDir"), kAccessRead, kFolder},
      {"/dev/null", kAccessRead, kSpecial}, {"/dev/null", kAccessWrite, kSpecial},
  };
  for (const Case& c : cases) {
    const std::string name = c.path + " with access " + std::to_string(c.access);
    // Each refusal is an access-denied error whose text names the path and says whether it is a
    // folder or another non-regular file. A symlink to a folder counts as a folder.
    expectThrow([&] { DiskStorage::create(str(c.path), c.access, kOpenExisting); }, errAccessDenied,
                (c.path + c.kind).c_str(), name);
  }
  // The handle factory takes any descriptor.
  const int fd = open(dir.file("fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The handle factory accepts the fifo descriptor that the path factory refused.
  AutoPtr<DiskStorage> s = DiskStorage::create(fd, kAccessReadWrite);
  s->writeBytes("ab", 2);
  // The two bytes written into the fifo come back out through the same read-write descriptor.
  readExactly(s.get(), 2);
  // A negative descriptor is refused at creation.
  expectThrow([&] { DiskStorage::create(-1, kAccessRead); }, 0, nullptr, "negative descriptor");
}

TEST(DiskStorage, TemporaryFiles) {
  TempDir dir;
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string saved = oldTmp ? oldTmp : "";
  // TMPDIR is changed only around createTemp and restored right after, so later tests see the old
  // value.
  setenv("TMPDIR", dir.path().c_str(), 1);
  AutoPtr<DiskStorage> t = DiskStorage::createTemp();
  if (oldTmp) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_TRUE(t->getName().isEmpty());
  t->writeBytes("temp", 4);
  t->setPos(0);
  readExactly(t.get(), 4);
  // The file lives in $TMPDIR without a name.
  char link[4096];
  // The descriptor's /proc link shows in which folder the file was made.
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(t->getHandle())).c_str(), link, sizeof link - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(link, size_t(n)).rfind(dir.path() + "/", 0), 0u) << std::string(link, size_t(n));
  // The folder holds nothing but . and .., so the temporary file has no name in it.
  EXPECT_TRUE(namesWithPrefix(dir.path(), "").size() == 2u) << "only . and ..";
  // A temporary file cannot be duplicated.
  expectThrow([&] { t->duplicate(); }, 0, nullptr, "duplicate of a temporary file");
}

// A folder given to createTemp takes the place of $TMPDIR; a folder where no file can be made is
// named in the failure, with the reason.
TEST(DiskStorage, TemporaryFilesInAGivenFolder) {
  TempDir dir;
  AutoPtr<DiskStorage> t = DiskStorage::createTemp(str(dir.path()));
  t->writeBytes("temp", 4);
  char link[4096];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(t->getHandle())).c_str(), link, sizeof link - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(link, size_t(n)).rfind(dir.path() + "/", 0), 0u) << std::string(link, size_t(n));
  EXPECT_TRUE(namesWithPrefix(dir.path(), "").size() == 2u) << "only . and ..";
  writeFile(dir.file("file"), "x");
  const struct {
    std::string folder;
    const char* reason;
  } unusable[] = {{dir.file("missing"), "No such file or directory"}, {dir.file("file"), "Not a directory"}};
  for (const auto& u : unusable) {
    // Each folder is tried once as the argument and once through TMPDIR with an empty argument;
    // both must give the same message.
    for (bool asTmpdir : {false, true}) {
      const std::string what = u.folder + (asTmpdir ? " as TMPDIR" : " given");
      const char* oldTmp = std::getenv("TMPDIR");
      const std::string saved = oldTmp ? oldTmp : "";
      if (asTmpdir) setenv("TMPDIR", u.folder.c_str(), 1);
      try {
        DiskStorage::createTemp(asTmpdir ? String() : str(u.folder));
        ADD_FAILURE() << what << ": no exception";
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(u.reason), std::string::npos) << what << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find("on creating a temporary file in " + u.folder), std::string::npos)
            << what << ": " << e.what();
      }
      // Restored inside the loop, so a failed case cannot leave TMPDIR pointing at the bad folder.
      if (oldTmp) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
    }
  }
}

TEST(DirectoryEnumerator, YieldsFilesAndFoldersInByteOrder) {
  TempDir dir;
  // Upper case, a two-byte UTF-8 name and bytes that are not UTF-8, so the order checked is plain
  // byte order.
  for (const char* name : {"b", "a", "B", "a0", "\xC3\xA9", "\xFF\xFE"}) writeFile(dir.file(name), "x");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  // A link to the folder itself, a link to a file, a dangling link, two links pointing at each
  // other, and a fifo.
  ASSERT_EQ(symlink(".", dir.file("loop").c_str()), 0);
  ASSERT_EQ(symlink("a", dir.file("toFile").c_str()), 0);
  ASSERT_EQ(symlink("missing", dir.file("dangling").c_str()), 0);
  ASSERT_EQ(symlink("cycle2", dir.file("cycle1").c_str()), 0);
  ASSERT_EQ(symlink("cycle1", dir.file("cycle2").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // The folder is given with a trailing separator, yet each result is dir.file(name), with no
  // doubled slash.
  DirectoryEnumerator* e = DirectoryEnumerator::create(str(dir.path() + "/"));
  std::vector<std::string> got;
  for (String s = e->next(); !s.isEmpty(); s = e->next()) got.push_back(std::string(s.getBuffer(), size_t(s.getLength())));
  EXPECT_TRUE(e->next().isEmpty());
  e->destroy();
  std::vector<std::string> want;
  // Byte order puts "B" (0x42) before "a", and the non-ASCII names last. The dangling link, the
  // cycle and the fifo are left out, while "loop" and "sub" count as folders and "toFile" as a
  // file.
  for (const char* name : {"B", "a", "a0", "b", "loop", "sub", "toFile", "\xC3\xA9", "\xFF\xFE"}) want.push_back(dir.file(name));
  EXPECT_EQ(got, want);
  EXPECT_TRUE(File::isDirectory(str(dir.file("loop")))) << "a link to a folder is a folder";

  TempDir empty;
  // An empty folder and a missing one both just yield nothing, with no exception.
  DirectoryEnumerator* none = DirectoryEnumerator::create(str(empty.path()));
  EXPECT_TRUE(none->next().isEmpty());
  none->destroy();
  DirectoryEnumerator* missing = DirectoryEnumerator::create(str(empty.file("missing")));
  EXPECT_TRUE(missing->next().isEmpty());
  missing->destroy();
}

TEST(Path, Table) {
  // With a null buffer, getcwd allocates the result, which is freed right after copying.
  char* cwdBuf = getcwd(nullptr, 0);
  const std::string cwd = cwdBuf;
  std::free(cwdBuf);
  struct Case {
    const char* fn;
    std::string in, out;
  } const cases[] = {
      {"full", "/a/b/../c/./d", "/a/c/d"},
      {"full", "/a//b///c", "/a/b/c"},
      {"full", "/../..", "/"},
      {"full", "/", "/"},
      {"full", "/a/b/", "/a/b/"},
      {"full", "rel/x", cwd + "/rel/x"},
      {"full", ".", cwd},
      {"full", "", ""},
      {"canonical", "/a/b/", "/a/b"},
      {"canonical", "/", "/"},
      {"canonical", "x/../y/", cwd + "/y"},
      {"trailing", "/out/", "/out"},
      {"trailing", "/out//", "/out/"},
      {"trailing", "/", "/"},
      {"trailing", "", ""},
      {"directory", "/data/in/page.tif", "/data/in/"},
      {"directory", "page.tif", ""},
      {"directory", "/page.tif", "/"},
      {"directory", "a\\b/c", "a\\b/"},
      {"file", "/data/in/page.tif", "page.tif"},
      {"file", "page.tif", "page.tif"},
      {"file", "/data/in/", "in/"},
      {"file", "/", "/"},
  };
  for (const Case& c : cases) {
    const String in = str(c.in);
    String got;
    const std::string fn = c.fn;
    if (fn == "full") got = Path::getFullPath(in);
    if (fn == "canonical") got = Path::canonicalize(in);
    if (fn == "trailing") got = Path::removeTrailingSeparator(in);
    if (fn == "directory") got = Path::getDirectory(in);
    if (fn == "file") got = Path::getFileName(in);
    // An empty result may have no buffer, so it is replaced by "" before its bytes are read.
    EXPECT_EQ(std::string(got.getBuffer() ? got.getBuffer() : "", size_t(got.getLength())), c.out) << fn << "(" << c.in << ")";
  }
  EXPECT_STREQ(FullPath(str("/a/./b/")).c_str(), "/a/b");
  // No length limit of our own: a long path is kept, and the system refuses it at the call.
  std::string longPath = "/tmp";
  // 4 + 600 × 9 = 5404 characters.
  for (int i = 0; i < 600; ++i) longPath += "/abcdefgh";
  EXPECT_EQ(Path::getFullPath(str(longPath)).getLength(), int32_t(longPath.size()));
  // The length only fails at the system call, where it is reported as an invalid parameter whose
  // text contains the path.
  expectThrow([&] { DiskStorage::create(str(longPath), kAccessRead, kOpenExisting); }, errInvalidParam, "abcdefgh",
              "ENAMETOOLONG");
}

TEST(File, CopyRemoveReplaceAndWorkingFiles) {
  TempDir dir;
  writeFile(dir.file("src"), "source bytes", 0640);
  writeFile(dir.file("dst"), "a much longer destination text");
  // The destination comes first. Copying the shorter source leaves only its bytes, so the old
  // longer text is truncated away.
  EXPECT_TRUE(File::copy(str(dir.file("dst")), str(dir.file("src"))));
  EXPECT_EQ(readFile(dir.file("dst")), "source bytes");
  // A missing source gives false, with errno left at ENOENT.
  EXPECT_FALSE(File::copy(str(dir.file("x")), str(dir.file("missing"))));
  EXPECT_EQ(errno, ENOENT);
  // The working file is made beside the target under a 10-character name starting with ".~wt",
  // with mode 0600.
  const String w = File::createWorkingFile(str(dir.file("target")));
  ASSERT_FALSE(w.isEmpty());
  EXPECT_EQ(std::string(Path::getFileName(w).c_str()).rfind(".~wt", 0), 0u) << w.c_str();
  EXPECT_EQ(Path::getFileName(w).getLength(), 10);
  EXPECT_EQ(statOf(w.c_str()).st_mode & 07777, 0600u);
  writeFile(w.c_str(), "replacement", 0600);
  writeFile(dir.file("target"), "old", 0640);
  // The working file takes the target's place with the target's mode 0640 (not its own 0600), and
  // the working file is gone afterwards.
  EXPECT_TRUE(File::replace(w, str(dir.file("target"))));
  EXPECT_EQ(readFile(dir.file("target")), "replacement");
  EXPECT_EQ(statOf(dir.file("target")).st_mode & 07777, 0640u) << "the target's mode is kept";
  EXPECT_FALSE(exists(w.c_str()));
  EXPECT_TRUE(File::remove(str(dir.file("target"))));
  // Removing again fails because the target is already gone.
  EXPECT_FALSE(File::remove(str(dir.file("target"))));
  // No working file can be made in a missing folder, so the result is an empty String.
  EXPECT_TRUE(File::createWorkingFile(str(dir.file("missing/target"))).isEmpty());
}

TEST(File, IdentityThroughLinksAndReadableFolders) {
  TempDir dir;
  writeFile(dir.file("a"), "x");
  writeFile(dir.file("b"), "x");
  ASSERT_EQ(symlink("a", dir.file("toA").c_str()), 0);
  ASSERT_EQ(link(dir.file("a").c_str(), dir.file("hardA").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  File::FileId a, other;
  ASSERT_TRUE(File::getFileId(str(dir.file("a")), &a));
  // A symlink, a hard link and a path through ".." all identify the same file as "a".
  for (const char* same : {"toA", "hardA", "sub/../a"}) {
    ASSERT_TRUE(File::getFileId(str(dir.file(same)), &other)) << same;
    EXPECT_TRUE(other == a) << same;
  }
  ASSERT_TRUE(File::getFileId(str(dir.file("b")), &other));
  // "b" has the same content as "a" but is a different file.
  EXPECT_FALSE(other == a);
  EXPECT_FALSE(File::getFileId(str(dir.file("missing")), &other));
  EXPECT_EQ(errno, ENOENT);

  EXPECT_TRUE(File::canReadDirectory(str(dir.file("sub"))));
  // A regular file is not a readable folder, and errno says ENOTDIR.
  EXPECT_FALSE(File::canReadDirectory(str(dir.file("a"))));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(File::canReadDirectory(str(dir.file("missing"))));
  EXPECT_EQ(errno, ENOENT);
}
