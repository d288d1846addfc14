// Wrapper storage: the empty memory copy, write-back at release, duplicates, and a failing
// write-back that the process survives.
#include "storage_test_util.h"

using namespace Orvane;
using namespace storage_test;

namespace {

std::string contentOf(Storage* s) {
  const uint64_t pos = s->getPos();
  s->setPos(0);
  std::string out(size_t(s->getSize()), '\0');
  if (!out.empty()) s->readBytes(out.data(), out.size(), true);
  s->setPos(pos);
  return out;
}

}  // namespace

TEST(WrapperStorage, StartsEmptyAndWritesBackAtTheSourcePosition) {
  AutoPtr<MemoryStorage> source = MemoryStorage::create("0123456789abcdef", 16);
  source->setPos(4);
  {
    AutoPtr<WrapperStorage> w = WrapperStorage::create(source.get());
    EXPECT_EQ(w->getPos(), 0u);
    char buf[4];
    EXPECT_EQ(w->readBytes(buf, 4, false), 0u) << "the source is not read";
    EXPECT_EQ(w->getSize(), 0u);
    w->writeBytes("ABCDEFGHIJ", 10);
    EXPECT_EQ(w->getPos(), 10u);
    w->flushBuffer();
    EXPECT_EQ(contentOf(source.get()), "0123456789abcdef") << "nothing reaches the source before release";
    EXPECT_EQ(String::compare(w->getName(), String::format("WrapperStorage %08llX", (unsigned long long)(uintptr_t)w.get())), 0);
  }
  EXPECT_EQ(contentOf(source.get()), "0123ABCDEFGHIJef");
  EXPECT_EQ(source->getPos(), 14u);
}

TEST(WrapperStorage, DuplicateWritesNothingBackAndOutlivesTheWrapper) {
  AutoPtr<MemoryStorage> source = MemoryStorage::create();
  AutoPtr<Storage> dup;
  {
    AutoPtr<WrapperStorage> w = WrapperStorage::create(source.get());
    w->writeBytes("payload", 7);
    w->setPos(3);
    dup = w->duplicate();
    EXPECT_EQ(dup->getPos(), 3u);
  }
  EXPECT_EQ(contentOf(source.get()), "payload");
  // The wrapper and its memory copy's owner are gone; the duplicate still reads the bytes.
  EXPECT_EQ(readExactly(dup.get(), 4), "load");
  dup->writeBytes("!", 1);
  dup = nullptr;
  EXPECT_EQ(contentOf(source.get()), "payload") << "a duplicate has no source";
}

TEST(WrapperStorage, FailingWriteBackIsRecordedNotThrown) {
  TempDir dir;
  const std::string debugFile = dir.file("debug.log");
  AutoPtr<MemoryStorage> source = MemoryStorage::create("ro", 2);
  source->setReadOnly(true);
  AutoPtr<WrapperStorage> w = WrapperStorage::create(source.get());
  w->writeBytes("0123456789", 10);
  setenv("_KVMT_DEBUG_FILE", debugFile.c_str(), 1);
  w = nullptr;  // the write-back throws inside the destructor
  unsetenv("_KVMT_DEBUG_FILE");
  const std::string log = readFile(debugFile);
  // A record is "<pid> <text>\n"; the exception text ends in a line break of its own.
  const std::string mark = std::to_string(getpid()) + " ";
  size_t records = 0;
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++records;
  EXPECT_EQ(records, 1u) << log;
  EXPECT_NE(log.find("The instance is read-only!"), std::string::npos) << log;
  source->setReadOnly(false);
  EXPECT_EQ(contentOf(source.get()), "ro");
}
