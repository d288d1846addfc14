// The component locator: names that would leave the folder or are no file names are refused
// before anything is created, links planted under a name are not followed, valid names create or
// truncate the file in the folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "bzz_test_util.h"
#include "chunkmanager/chunk.h"

using namespace Orvane;
using namespace Orvane::DjVu;

namespace {

// Lists a folder's names without "." and ".."; a folder that cannot be opened gives an empty set.
std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  closedir(d);
  return names;
}

}  // namespace

TEST(StorageLocator, RefusesNamesThatAreNotPlainFileNames) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  // Components are resolved in the folder of this document path, here "out".
  AutoPtr<StorageLocator> locator = StorageLocator::create(String(dir.file("out/doc.djvu").c_str()));
  // The NUL case passes an explicit length of 7, since the name would otherwise end at the NUL
  // byte. The 256-byte name is one past the longest name accepted below.
  const std::pair<const char*, String> names[] = {
      {"empty", String()},
      {"dot", String(Utf8Str("."))},
      {"dot dot", String(Utf8Str(".."))},
      {"parent folder", String(Utf8Str("../x.iff"))},
      {"absolute", String(Utf8Str("/tmp/x.iff"))},
      {"subfolder", String(Utf8Str("a/b.iff"))},
      {"backslash", String(Utf8Str("a\\b.iff"))},
      {"embedded NUL", String(Utf8Str("a\0b.iff"), 7)},
      {"control byte", String(Utf8Str("a\nb.iff"))},
      {"256 bytes", String(std::string(256, 'n').c_str())},
  };
  for (const auto& [name, component] : names) {
    try {
      locator->openStorage(component);
      ADD_FAILURE() << name << " accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.getErrorCode(), errInvalidParam) << name << ": " << e.what();
    }
  }
  // No refused name may leave a file or folder behind, neither in "out" nor beside it.
  EXPECT_TRUE(entries(dir.file("out")).empty());
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out"});
  // 255 bytes is still a name.
  EXPECT_NO_THROW(locator->openStorage(String(std::string(255, 'n').c_str())));
}

TEST(StorageLocator, CreatesAndTruncatesInItsFolderWithoutFollowingLinks) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  writeFile(dir.file("secret"), Bytes{'k', 'e', 'e', 'p'});
  // p0001.iff becomes a symbolic link to a file outside "out".
  ASSERT_EQ(symlink(dir.file("secret").c_str(), dir.file("out/p0001.iff").c_str()), 0);
  AutoPtr<StorageLocator> locator = StorageLocator::create(String(dir.file("out/doc.djvu").c_str()));
  // Opening a name that is a link must fail instead of writing through it.
  EXPECT_THROW(locator->openStorage(String(Utf8Str("p0001.iff"))), Exception);
  EXPECT_TRUE(readFile(dir.file("secret")) == (Bytes{'k', 'e', 'e', 'p'})) << "the link's target is unchanged";

  writeFile(dir.file("out/p0002.iff"), Bytes(100, 'x'));
  {
    // An existing 100-byte file is opened empty.
    AutoPtr<Storage> s = locator->openStorage(String(Utf8Str("p0002.iff")));
    EXPECT_EQ(s->getSize(), 0u) << "truncated";
    s->writeBytes("AT&T", 4);
  }
  EXPECT_TRUE(readFile(dir.file("out/p0002.iff")) == (Bytes{'A', 'T', '&', 'T'}));
  {
    AutoPtr<Storage> s = locator->openStorage(String(Utf8Str("new.iff")));
    s->writeBytes("x", 1);
  }
  EXPECT_TRUE(readFile(dir.file("out/new.iff")) == Bytes{'x'});
  struct stat st;
  ASSERT_EQ(stat(dir.file("out/new.iff").c_str(), &st), 0);
  // Group and other write bits are masked out, so a looser umask still passes: 0664 masked with
  // ~0022 gives 0644, while an executable or owner-only file fails.
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0644u & ~0022u);
  // A folder under the name is refused too.
  ASSERT_EQ(mkdir(dir.file("out/sub.iff").c_str(), 0755), 0);
  EXPECT_THROW(locator->openStorage(String(Utf8Str("sub.iff"))), Exception);
  // A locator for a path whose folder does not exist fails at creation.
  EXPECT_THROW(StorageLocator::create(String(dir.file("missing/doc.djvu").c_str())), Exception);
}
