// Memory storage: reading, positioning, read-only refusals, the copy with progress, outside arrays,
// the 32-bit end guard, zero-filled gaps, duplicates that outlive their original, and String I/O.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orv_stream.h"
#include "storage_test_util.h"

using namespace Orvane;
using storage_test::expectThrow;
using storage_test::readExactly;

#if defined(__SANITIZE_ADDRESS__)
// An allocation above 64 MiB returns null here, so a reader that allocates a hostile length up
// front fails with an out-of-memory error instead of the read error the tests expect.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=64:allocator_may_return_null=1"; }
#endif

namespace {

// Builds a storage from a copy of the given bytes; contentOf reads the whole backing array,
// whatever the position.
AutoPtr<MemoryStorage> storageOf(const std::string& bytes) { return MemoryStorage::create(bytes.data(), bytes.size()); }

std::string contentOf(MemoryStorage* s) {
  const ByteArray& a = s->getArray();
  return std::string(reinterpret_cast<const char*>(a.getBuffer()), a.getSize());
}

}  // namespace

TEST(MemoryStorage, ReadsAtTheEndAndShortReads) {
  AutoPtr<MemoryStorage> empty = MemoryStorage::create();
  // A new storage has size 0. A read-all of 0 bytes at its end is still refused, while a plain
  // read there returns 0.
  EXPECT_TRUE(empty->isEof());
  char buf[16];
  expectThrow([&] { empty->readBytes(buf, 0, true); }, errOperationFailed,
              "Current position exceeds the storage end!", "read-all of 0 bytes at the end");
  EXPECT_EQ(empty->readBytes(buf, 10, false), 0u);

  AutoPtr<MemoryStorage> s = storageOf("0123456789");
  // From 6 in a 10-byte storage only 4 bytes remain. A read-all of 10 is refused whole, and a
  // plain read takes the 4 bytes and reaches the end.
  s->setPos(6);
  expectThrow([&] { s->readBytes(buf, 10, true); }, errOperationFailed, "No more data!", "read-all past the end");
  EXPECT_EQ(s->getPos(), 6u) << "a refused read-all moves nothing";
  EXPECT_EQ(s->readBytes(buf, 10, false), 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(s->getPos(), 10u);
  EXPECT_TRUE(s->isEof());
}

TEST(MemoryStorage, PositioningTable) {
  struct Case {
    const char* name;
    int op;  // 0 setPos, 1 setPosRelative, 2 setPosFromEnd
    int64_t arg;
    bool ok;
    uint64_t expected;  // position afterwards (the start position 5 when refused)
  };
  // Positions must fit in 32 bits. 0xFFFFFFFF is accepted and 2^32 is refused. setPos(-1) arrives
  // as 2^64 - 1. The relative case 5 + (2^32 - 5) sums to exactly 2^32. INT64_MIN and INT64_MAX
  // make the sum with 5 overflow. From the end, 10 + 7 gives 17, which is accepted past the size.
  const Case cases[] = {
      {"setPos past the size", 0, 100, true, 100},
      {"setPos to the last 32-bit position", 0, 0xFFFFFFFF, true, 0xFFFFFFFF},
      {"setPos to 2^32", 0, int64_t(1) << 32, false, 5},
      {"setPos to 2^64-1", 0, -1, false, 5},
      {"relative -5 reaches 0", 1, -5, true, 0},
      {"relative -6 goes below 0", 1, -6, false, 5},
      {"relative to 2^32", 1, (int64_t(1) << 32) - 5, false, 5},
      {"relative by INT64_MIN", 1, INT64_MIN, false, 5},
      {"relative by INT64_MAX", 1, INT64_MAX, false, 5},
      {"from end 0 is the size", 2, 0, true, 10},
      {"from end -10 is 0", 2, -10, true, 0},
      {"from end -11 goes below 0", 2, -11, false, 5},
      {"from end +7 is past the size", 2, 7, true, 17},
  };
  for (const Case& c : cases) {
    AutoPtr<MemoryStorage> s = storageOf("0123456789");
    // Every case starts from position 5, so a refused move must leave 5.
    s->setPos(5);
    try {
      if (c.op == 0) s->setPos(uint64_t(c.arg));
      if (c.op == 1) s->setPosRelative(c.arg);
      if (c.op == 2) s->setPosFromEnd(c.arg);
      EXPECT_TRUE(c.ok) << c.name << ": accepted";
    } catch (const Exception& e) {
      EXPECT_FALSE(c.ok) << c.name << ": " << e.what();
      EXPECT_EQ(e.getErrorCode(), errInvalidParam) << c.name;
    }
    EXPECT_EQ(s->getPos(), c.expected) << c.name;
    EXPECT_EQ(s->getSize(), 10u) << c.name << ": positioning never changes the size";
  }
}

TEST(MemoryStorage, WritePastTheEndAndSetEof) {
  AutoPtr<MemoryStorage> s = storageOf("0123456789");
  // Writing 5 bytes at 100 in a 10-byte storage grows it to 105, and the 90-byte gap from 10 to 99
  // is filled with zeros.
  s->setPos(100);
  s->writeBytes("abcde", 5);
  EXPECT_EQ(s->getSize(), 105u);
  const std::string c = contentOf(s.get());
  EXPECT_EQ(c.substr(0, 10), "0123456789");
  EXPECT_EQ(c.substr(10, 90), std::string(90, '\0')) << "the gap reads as zero";
  EXPECT_EQ(c.substr(100), "abcde");

  s->setPos(3);
  // setEof truncates at the position (3 leaves "012"), and past the size it grows the storage with
  // zeros (20 adds 17).
  s->setEof();
  EXPECT_EQ(contentOf(s.get()), "012");
  s->setPos(20);
  s->setEof();
  EXPECT_EQ(contentOf(s.get()), std::string("012") + std::string(17, '\0'));
}

TEST(MemoryStorage, GapsNeverShowOldHeapBytes) {
  // The shrink keeps the capacity, so the old 0xAA bytes are still in the block behind the size.
  AutoPtr<MemoryStorage> s = MemoryStorage::create();
  // A 1 MiB block of 0xAA is written and then truncated to 0, so a later write at 1000 must zero
  // bytes 0 to 999 itself rather than expose the stale bytes.
  std::vector<uint8_t> big(1 << 20, 0xAA);
  s->writeBytes(big.data(), big.size());
  s->setPos(0);
  s->setEof();
  s->setPos(1000);
  s->writeBytes("x", 1);
  ASSERT_EQ(s->getSize(), 1001u);
  const ByteArray& a = s->getArray();
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(a[i], 0) << "byte " << i;

  // The same through a growing setEof.
  s->setPos(0);
  s->setEof();
  s->writeBytes(big.data(), big.size());
  // Shrinking to 10 and then growing to 5000 with setEof must zero bytes 10 to 4999 the same way.
  s->setPos(10);
  s->setEof();
  s->setPos(5000);
  s->setEof();
  const ByteArray& b = s->getArray();
  for (uint32_t i = 10; i < 5000; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;
}

TEST(MemoryStorage, EndsPastThe32BitRangeAreRefusedWithNothingWritten) {
  struct Case {
    uint64_t pos;
    size_t length;
  } const cases[] = {{0xFFFFFFF0u, 32}, {0xFFFFFFFFu, 1}, {0, size_t(1) << 32}};
  for (const Case& c : cases) {
    AutoPtr<MemoryStorage> s = storageOf("keep");
    s->setPos(c.pos);
    static const char data[32] = {1};
    expectThrow([&] { s->writeBytes(data, c.length); }, errInvalidParam, nullptr,
                "write of " + std::to_string(c.length) + " at " + std::to_string(c.pos));
    EXPECT_EQ(contentOf(s.get()), "keep");
    EXPECT_EQ(s->getPos(), c.pos);
  }
}

TEST(MemoryStorage, ReadOnlyRefusals) {
  AutoPtr<MemoryStorage> s = storageOf("abc");
  // Every mutating call is refused with the same message. A write, even of 0 bytes, gives
  // errWriteFailed, and the rest give errOperationFailed; getArray is refused as well.
  s->setReadOnly(true);
  struct Case {
    const char* name;
    int32_t code;
    void (*op)(MemoryStorage*);
  } const cases[] = {
      {"writeBytes", errWriteFailed, [](MemoryStorage* m) { m->writeBytes("x", 1); }},
      {"writeBytes of 0 bytes", errWriteFailed, [](MemoryStorage* m) { m->writeBytes("", 0); }},
      {"setEof", errOperationFailed, [](MemoryStorage* m) { m->setEof(); }},
      {"reserve", errOperationFailed, [](MemoryStorage* m) { m->reserve(1000); }},
      {"getArray", errOperationFailed, [](MemoryStorage* m) { m->getArray(); }},
      {"setAllocationUnit", errOperationFailed, [](MemoryStorage* m) { m->setAllocationUnit(64); }},
  };
  for (const Case& c : cases) {
    expectThrow([&] { c.op(s.get()); }, c.code, "The instance is read-only!", c.name);
  }
  readExactly(s.get(), 3);
  s->setPos(1);
  // The duplicate keeps the position 1 and writes although its original is read-only, into the
  // same array.
  AutoPtr<Storage> dup = s->duplicate();
  EXPECT_EQ(dup->getPos(), 1u);
  dup->writeBytes("Z", 1);
  // getArray is refused while the storage is read-only, so the flag is cleared before the content
  // is checked.
  s->setReadOnly(false);
  EXPECT_EQ(contentOf(s.get()), "aZc") << "the duplicate writes the same array";
}

TEST(MemoryStorage, CreateReadOnlyNeverWritesTheCallersArray) {
  ByteArray array;
  array.add(reinterpret_cast<const uint8_t*>("const"), 5);
  const uint32_t unit = array.getAllocationUnit();
  // A storage from createReadOnly cannot be made writable, and its duplicates stay read-only. Even
  // the allocation unit of the caller's array is left as it was.
  AutoPtr<MemoryStorage> s = MemoryStorage::createReadOnly(array);
  expectThrow([&] { s->setReadOnly(false); }, errOperationFailed, "The instance is read-only!", "setReadOnly(false)");
  AutoPtr<Storage> dup = s->duplicate();
  expectThrow([&] { dup->writeBytes("x", 1); }, errWriteFailed, "The instance is read-only!", "duplicate write");
  EXPECT_EQ(readExactly(dup.get(), 5), "const");
  EXPECT_EQ(array.getAllocationUnit(), unit) << "the caller's array is not touched";
}

TEST(MemoryStorage, OutsideArrayIsChangedInPlace) {
  ByteArray array;
  array.add(reinterpret_cast<const uint8_t*>("abc"), 3);
  // create(array) works on the caller's array itself. It sets that array's allocation unit to
  // 0x80000, and both writes and reserve show up in the caller's array.
  AutoPtr<MemoryStorage> s = MemoryStorage::create(array);
  EXPECT_EQ(array.getAllocationUnit(), 0x80000u);
  s->setPos(3);
  s->writeBytes("def", 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(array.getBuffer()), array.getSize()), "abcdef");
  EXPECT_EQ(&s->getArray(), &array);
  s->reserve(4096);
  EXPECT_EQ(array.getCapacity(), 4096u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(array.getBuffer()), array.getSize()), "abcdef");
}

TEST(MemoryStorage, DuplicateOutlivesItsOriginal) {
  AutoPtr<Storage> dup;
  AutoPtr<Storage> dupOfDup;
  {
    // Each duplicate keeps the data alive and has its own position, which starts at 2. After the
    // original and then the first duplicate are released, the last duplicate still writes "XY" at
    // 2, giving "suXYives".
    AutoPtr<MemoryStorage> s = storageOf("survives");
    s->setPos(2);
    dup = s->duplicate();
    dupOfDup = dup->duplicate();
  }
  EXPECT_EQ(readExactly(dup.get(), 6), "rvives");
  dup = nullptr;
  dupOfDup->writeBytes("XY", 2);
  dupOfDup->setPos(0);
  char all[8];
  EXPECT_EQ(dupOfDup->readBytes(all, 8, true), 8u);
  EXPECT_EQ(std::string(all, 8), "suXYives");
}

TEST(MemoryStorage, NameAndModificationTime) {
  AutoPtr<MemoryStorage> s = MemoryStorage::create();
  // The name is "MemoryStorage " followed by the object's address in uppercase hex and a trailing
  // "h".
  EXPECT_EQ(String::compare(s->getName(), String::format("MemoryStorage %llXh", (unsigned long long)(uintptr_t)s.get())), 0)
      << s->getName().c_str();
  const Time before = Time::now();
  s->writeBytes("x", 1);
  const Time t = s->getLastModified();
  EXPECT_FALSE(t < before);
}

namespace {

// One progress call: bytes done so far and the total that was passed.
struct Report {
  size_t done, total;
  bool operator==(const Report& o) const { return done == o.done && total == o.total; }
};

// The progress callback; user is the vector of reports.
void record(void* user, size_t done, size_t total) { static_cast<std::vector<Report>*>(user)->push_back({done, total}); }

// A source that never ends and never gives a byte: a copy from it must end, not spin.
class SilentStream : public Stream {
 public:
  // Always returns 0 and never reports the end, counting each call.
  size_t readBytes(void*, size_t, bool) override {
    ++reads;
    return 0;
  }
  void writeBytes(const void*, size_t) override {}
  void flushBuffer() override {}
  bool isEof() override { return false; }
  void lock() override {}
  void unlock() override {}
  int reads = 0;
};

}  // namespace

TEST(MemoryStorage, CopyProgressSequence) {
  const std::string data(6000, 'd');
  {
    AutoPtr<MemoryStorage> src = storageOf(data);
    AutoPtr<MemoryStorage> dst = MemoryStorage::create();
    std::vector<Report> reports;
    // A length of 10000 over a 6000-byte source with 4096-byte blocks reports 0 first, then 4096
    // and 6000 after each block, always with the requested 10000 as the total. The copy returns
    // the 6000 bytes actually copied.
    EXPECT_EQ(dst->writeFrom(src.get(), 10000, 4096, record, &reports), 6000u);
    EXPECT_EQ(reports, (std::vector<Report>{{0, 10000}, {4096, 10000}, {6000, 10000}}));
    EXPECT_EQ(contentOf(dst.get()), data);
  }
  {
    AutoPtr<MemoryStorage> src = storageOf(data);
    AutoPtr<MemoryStorage> dst = MemoryStorage::create();
    std::vector<Report> reports;
    EXPECT_EQ(dst->writeFrom(src.get(), 0, 4096, record, &reports), 6000u);
    EXPECT_TRUE(reports.empty()) << "length 0 copies everything without reports";
    EXPECT_EQ(contentOf(dst.get()), data);
  }
  {
    AutoPtr<MemoryStorage> src = storageOf(data);
    AutoPtr<MemoryStorage> dst = MemoryStorage::create();
    std::vector<Report> reports;
    // The overload without a length reports a total of 0.
    EXPECT_EQ(dst->writeFrom(src.get(), 4096, record, &reports), 6000u);
    EXPECT_EQ(reports, (std::vector<Report>{{0, 0}, {4096, 0}, {6000, 0}}));
  }
  {
    AutoPtr<MemoryStorage> src = storageOf(data);
    AutoPtr<MemoryStorage> dst = MemoryStorage::create();
    // With a bound of 100 and 64-byte blocks, the second block is cut to 36, so the source stops
    // at exactly 100.
    EXPECT_EQ(dst->writeFrom(src.get(), 100, 64, nullptr, nullptr), 100u) << "bounded below the source size";
    EXPECT_EQ(src->getPos(), 100u);
  }
}

TEST(MemoryStorage, CopyFromASourceThatGivesNothing) {
  AutoPtr<SilentStream> src(new SilentStream);
  AutoPtr<MemoryStorage> dst = MemoryStorage::create();
  // One empty read ends each kind of copy, so the two copies make 2 reads in all. A block size of
  // 0 is refused with errInvalidParam in both overloads.
  EXPECT_EQ(dst->writeFrom(src.get(), 4096, nullptr, nullptr), 0u);
  EXPECT_EQ(dst->writeFrom(src.get(), 10, 4096, nullptr, nullptr), 0u);
  EXPECT_EQ(src->reads, 2);
  expectThrow([&] { dst->writeFrom(src.get(), 0, nullptr, nullptr); }, errInvalidParam, nullptr, "block size 0");
  expectThrow([&] { dst->writeFrom(src.get(), 10, 0, nullptr, nullptr); }, errInvalidParam, nullptr,
              "bounded, block size 0");
}

TEST(MemoryStorage, BigEndianValues) {
  AutoPtr<MemoryStorage> s = MemoryStorage::create();
  // Values are stored most significant byte first.
  writeUInt32BE(s.get(), 0x01020304u);
  _Orv_Internal_NS_::writeUInt64BE(s.get(), 0x1122334455667788ull);
  EXPECT_EQ(contentOf(s.get()), std::string("\x01\x02\x03\x04\x11\x22\x33\x44\x55\x66\x77\x88", 12));
  s->setPos(4);
  EXPECT_EQ(_Orv_Internal_NS_::readUInt64BE(s.get()), 0x1122334455667788ull);
  s->setPos(5);
  // From position 5 only 7 of the 12 bytes remain, so the 8-byte read is refused.
  expectThrow([&] { _Orv_Internal_NS_::readUInt64BE(s.get()); }, errOperationFailed, "No more data!", "7 bytes left");
}

TEST(StringStreamIo, RoundTrip) {
  AutoPtr<MemoryStorage> s = MemoryStorage::create();
  String(Utf8Str("page")).writeTo(s.get());
  String(Utf8Str("a\0b"), 3).writeTo(s.get());
  String().writeTo(s.get());
  // Each String is written as a 4-byte big-endian length followed by its bytes, with no
  // terminator. Embedded NULs are kept, and the empty String is four zero bytes.
  EXPECT_EQ(contentOf(s.get()), std::string("\0\0\0\x04page\0\0\0\x03" "a\0b\0\0\0\0", 19));
  s->setPos(0);
  String a, b, c(Utf8Str("old"));
  a.readFrom(s.get());
  b.readFrom(s.get());
  // Reading the empty record replaces the old content of c.
  c.readFrom(s.get());
  EXPECT_STREQ(a.c_str(), "page");
  EXPECT_EQ(b.getLength(), 3);
  EXPECT_EQ(std::string(b.getBuffer(), 3), std::string("a\0b", 3));
  EXPECT_TRUE(c.isEmpty());
}

TEST(StringStreamIo, HostileLengthCostsOnlyTheBytesPresent) {
#if defined(__SANITIZE_ADDRESS__)
  // An allocation of 65 MiB must fail, or the out-of-memory path that the claimed lengths are
  // meant to hit is not being exercised.
  void* probe = std::malloc(size_t(65) << 20);
  ASSERT_EQ(probe, nullptr) << "the 64 MiB allocation limit is not in force";
#endif
  // Each header claims 256 MiB or more, all above the 64 MiB cap, while only 3 bytes follow. The
  // read must fail for lack of data rather than allocate the claimed length up front.
  for (uint32_t length : {0xFFFFFFFFu, 0xFFFFFFF0u, 0x7FFFFFF0u, 0x10000000u}) {
    const uint8_t bytes[7] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length),
                              'a', 'b', 'c'};
    AutoPtr<MemoryStorage> s = MemoryStorage::create(bytes, sizeof bytes);
    String str;
    expectThrow([&] { str.readFrom(s.get()); }, errOperationFailed, "No more data!",
                "length " + std::to_string(length) + " over 7 bytes");
  }
}
