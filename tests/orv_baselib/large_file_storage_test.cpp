// Disk and rollback storages above 4 GiB, on sparse files: every case checks that the file stays
// sparse (under 1 MiB allocated), so a copy or write that fills the holes fails here.
#include "storage_test_util.h"

using namespace Orvane;
using namespace storage_test;

namespace {

// k4G is 2^32, the first offset that a 32-bit position cannot hold, and k5G (5 × 2^30) puts the
// test data a full GiB above it.
constexpr uint64_t k4G = uint64_t(1) << 32;
constexpr uint64_t k5G = uint64_t(5) << 30;
constexpr uint64_t kMaxAllocated = uint64_t(1) << 20;

// st_blocks counts 512-byte units, so a 5 GiB file with only a few written bytes stays far below 1
// MiB; filling its holes would allocate gigabytes.
void expectSparse(const std::string& path, const std::string& what) {
  const struct stat st = statOf(path);
  EXPECT_LT(uint64_t(st.st_blocks) * 512, kMaxAllocated) << what << ": " << path << " is not sparse";
}

// pread through a descriptor of our own: the oracle does not go through the storage.
std::string bytesAt(const std::string& path, uint64_t offset, size_t n) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string out(n, '?');
  const ssize_t got = pread(fd, out.data(), n, off_t(offset));
  close(fd);
  // A failed open or read returns -1, which gives an empty string, so the comparison fails instead
  // of showing filler bytes; a short read gives a shorter string.
  out.resize(got > 0 ? size_t(got) : 0);
  return out;
}

// A sparse file of 5 GiB + 3 ending in "xyz".
void makeFiveGig(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // The single write at 5 GiB leaves everything before it a hole, which makes the size k5G + 3.
  ASSERT_EQ(pwrite(fd, "xyz", 3, off_t(k5G)), 3);
  close(fd);
}

}  // namespace

TEST(LargeFiles, WritesSpanning4GiBReadBack) {
  TempDir dir;
  const std::string path = dir.file("span");
  AutoPtr<DiskStorage> s = DiskStorage::create(str(path), kAccessReadWrite, kCreateNew);
  // The six bytes straddle 2^32: three land below it, three above, and the position ends at k4G +
  // 3.
  s->setPos(k4G - 3);
  s->writeBytes("abcdef", 6);
  EXPECT_EQ(s->getPos(), k4G + 3);
  EXPECT_EQ(s->getSize(), k4G + 3);
  EXPECT_EQ(bytesAt(path, k4G - 3, 6), "abcdef");
  s->setPos(k4G - 3);
  EXPECT_EQ(readExactly(s.get(), 6), "abcdef");
  // The read left the position at k4G + 3, so a 64-bit relative move back by 2^32 lands on 3.
  s->setPosRelative(-int64_t(k4G));
  EXPECT_EQ(s->getPos(), 3u);
  expectSparse(path, "write across 2^32");
}

TEST(LargeFiles, PositionFromTheEndAndSetEofAt5GiB) {
  TempDir dir;
  const std::string path = dir.file("five");
  makeFiveGig(path);
  AutoPtr<DiskStorage> s = DiskStorage::create(str(path), kAccessReadWrite, kOpenExisting);
  EXPECT_EQ(s->getSize(), k5G + 3);
  s->setPosFromEnd(-3);
  EXPECT_EQ(s->getPos(), k5G);
  EXPECT_EQ(readExactly(s.get(), 3), "xyz");
  s->setPos(k5G);
  // setEof cuts the file at the current position; the on-disk size must follow, and no blocks may
  // be allocated for the hole.
  s->setEof();
  EXPECT_EQ(uint64_t(statOf(path).st_size), k5G);
  EXPECT_EQ(s->getSize(), k5G);
  expectSparse(path, "setEof at 5 GiB");
}

TEST(LargeFiles, LockFromAbove4GiBToTheEnd) {
  TempDir dir;
  const std::string path = dir.file("locked");
  writeFile(path, "");
  // Two storages on separate descriptors of the same file, so b's attempts contend with a's lock.
  AutoPtr<DiskStorage> a = DiskStorage::create(open(path.c_str(), O_RDWR | O_CLOEXEC), kAccessReadWrite);
  AutoPtr<DiskStorage> b = DiskStorage::create(open(path.c_str(), O_RDWR | O_CLOEXEC), kAccessReadWrite);
  // Length 0 locks from k4G + 10 onwards, with no end.
  EXPECT_TRUE(a->lockRegion(k4G + 10, 0, true));
  EXPECT_FALSE(b->tryLockRegion(k4G * 2, 1, true)) << "2^33 lies inside the range";
  EXPECT_TRUE(b->tryLockRegion(k4G, 1, true)) << "2^32 lies before it (no 32-bit wrap)";
  EXPECT_TRUE(b->tryLockRegion(10, 1, true)) << "10 lies before it";
  expectSparse(path, "locks");
}

TEST(LargeFiles, CopiesOfA5GiBFileStaySparse) {
  TempDir dir;
  const std::string target = dir.file("doc");
  makeFiveGig(target);
  {
    AutoPtr<DiskStorageWithRollback> s = DiskStorageWithRollback::create(str(target), kAccessReadWrite, kDispositionDefault);
    // The working copy has no name, so it is reached through its descriptor under /proc/self/fd.
    const std::string working = "/proc/self/fd/" + std::to_string(s->getHandle());  // nameless
    EXPECT_EQ(s->getSize(), k5G + 3);
    s->setPos(k5G);
    EXPECT_EQ(readExactly(s.get(), 3), "xyz");
    // The two bytes before 5 GiB come from the hole and must read as zero, followed by the copied
    // "xyz".
    EXPECT_EQ(bytesAt(working, k5G - 2, 5), std::string("\0\0xyz", 5));
    expectSparse(working, "edit copy");
    s->setPos(0);
    s->writeBytes("head", 4);
    s->commit();
  }
  EXPECT_EQ(bytesAt(target, 0, 4), "head");
  EXPECT_EQ(bytesAt(target, k5G, 3), "xyz");
  expectSparse(target, "committed edit copy");
  // The destination comes first: the new file "copy" is made from target, and it must keep both
  // the head edit and the tail while staying sparse.
  ASSERT_TRUE(File::copy(str(dir.file("copy")), str(target)));
  EXPECT_EQ(uint64_t(statOf(dir.file("copy")).st_size), k5G + 3);
  EXPECT_EQ(bytesAt(dir.file("copy"), k5G, 3), "xyz");
  EXPECT_EQ(bytesAt(dir.file("copy"), 0, 4), "head");
  expectSparse(dir.file("copy"), "File::copy");
}
