// SimpleArray: growth, limits, element handling, secure wiping and the allocator it draws on.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "orv_misc.h"

using namespace Orvane;

namespace {

// Serves blocks from malloc, can refuse, and records what it sees: the number of requests and,
// for every block given back, whether it held only zero bytes.
class CountingAllocator : public MemoryAllocator {
 public:
  // Every request is counted before the refusal check, so `allocations` counts attempts as well as
  // blocks served. malloc(0) may return null, so an empty request takes one byte, but the recorded
  // size stays 0 and free then inspects no bytes.
  void* allocate(size_t bytes) override {
    ++allocations;
    if (fail) return nullptr;
    void* p = std::malloc(bytes ? bytes : 1);
    // The size is kept per pointer so that free knows how many bytes to check for zero.
    sizes[p] = bytes;
    return p;
  }
  // Each freed block adds one entry to freedAllZero, in the order the blocks come back, and tests
  // index it by that order. A pointer missing from `sizes` reads as size 0, so it counts as
  // all-zero.
  void free(void* p) override {
    ++frees;
    const size_t n = sizes[p];
    sizes.erase(p);
    bool zero = true;
    for (size_t i = 0; i < n; ++i) zero = zero && static_cast<const uint8_t*>(p)[i] == 0;
    freedAllZero.push_back(zero);
    std::free(p);
  }
  int allocations = 0;
  int frees = 0;
  // While set, allocate still counts the request but returns nullptr.
  bool fail = false;
  std::map<void*, size_t> sizes;
  std::vector<bool> freedAllZero;
};

// Returns the Orvane::Exception that f throws. If f returns normally, a non-fatal failure is
// recorded and an Exception with code 0 comes back, so the caller's code check fails too.
// Exceptions of other types pass through unchanged.
template <class F>
Exception catchException(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e;
  }
  ADD_FAILURE() << "no Orvane::Exception was thrown";
  return Exception(0, "none", "", 0, "");
}

bool contains(const char* text, const char* part) { return std::string(text).find(part) != std::string::npos; }

// Each destruction bumps the shared counter, so a test can count how many objects its AutoPtr
// elements released.
struct Counted : Referable {
  explicit Counted(int* deaths) : deaths_(deaths) {}
  ~Counted() override { ++*deaths_; }
  int* deaths_;
};

}  // namespace

TEST(SimpleArray, GrowthFollowsSizePlusMaxOfSizeAndUnit) {
  struct Case {
    const char* name;
    uint32_t unit;
    uint32_t size;
    uint32_t expectedCapacity;
  } const cases[] = {
      {"setSize(10, -1) with the default unit", 0, 10, 138},
      {"setSize(300, -1) with the default unit", 0, 300, 600},
      {"setSize(0, -1) reserves one unit", 0, 0, 128},
      {"setSize(5, -1) with unit 4", 4, 5, 10},
  };
  // The cases trace capacity = size + max(size, unit), with unit 0 meaning the default of 128. So
  // 10 gives 10+128=138, 300 gives 300+300=600, 0 gives 0+128=128, and unit 4 with size 5 gives
  // 5+5=10.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteArray a;
    a.setAllocationUnit(c.unit);
    a.setSize(c.size, uint32_t(-1));
    EXPECT_EQ(a.getSize(), c.size);
    EXPECT_EQ(a.getCapacity(), c.expectedCapacity);
  }
  // The first add grows an empty array to size 1, so its capacity is 1 + max(1, 128) = 129.
  ByteArray first;
  first.add(uint8_t(1));
  EXPECT_EQ(first.getCapacity(), 129u) << "the first append to an empty array";
  SimpleArray<int32_t> r;
  // 200 + max(200, 128) = 400; the following resize to 300 fits in those 400 slots.
  r.resize(200);
  EXPECT_EQ(r.getCapacity(), 400u);
  r.resize(300);
  EXPECT_EQ(r.getCapacity(), 400u) << "growth within the capacity keeps the block";
}

TEST(SimpleArray, BlocksOf2GBAreRefusedBeforeTheAllocatorIsAsked) {
  CountingAllocator alloc;
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* function;
  } const cases[] = {
      {"2^30 elements of 8 bytes",
       [&] { SimpleArray<uint64_t>(0, 0, &alloc).setSize(1u << 30, 1u << 30); },
       "Orvane::SimpleArray<unsigned __int64,2>::_malloc"},
      {"2^29 elements of 4 bytes (exactly 2 GB)",
       [&] { SimpleArray<uint32_t>(0, 0, &alloc).setSize(1u << 29, 1u << 29); },
       "Orvane::SimpleArray<unsigned int,2>::_malloc"},
      {"2^30 elements of 2 bytes, grown",
       [&] { SimpleArray<uint16_t>(0, 0, &alloc).setSize(1u << 30, uint32_t(-1)); },
       "Orvane::SimpleArray<unsigned short,2>::_malloc"},
      {"capacity -1 whose grown size passes 32 bits",
       [&] { ByteArray(0, 0, &alloc).setSize(0xF0000000u, uint32_t(-1)); },
       "Orvane::SimpleArray<unsigned char,2>::_malloc"},
      {"resize whose growth passes 2 GB",
       [&] { ByteArray(0, 0, &alloc).resize(0x60000000u); }, "Orvane::SimpleArray<unsigned char,2>::_malloc"},
      {"element-wise array of String",
       [&] { SimpleArray<String>(0, 0, &alloc).setSize(1u << 28, 1u << 28); },
       "Orvane::SimpleArray<class Orvane::String,1>::_malloc"},
  };
  // Each case builds its own temporary array on the shared allocator, so every refusal must happen
  // inside the SimpleArray before any block is requested. 2^29 × 4 bytes is exactly 2^31 bytes and
  // is still refused. For the grown cases, 2^30 becomes 2^31 elements; 0xF0000000 doubled passes
  // 32 bits; and 0x60000000 doubled is 0xC0000000.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exception e = catchException(c.run);
    EXPECT_EQ(e.getErrorCode(), errOperationFailed);
    EXPECT_TRUE(contains(e.what(), "SimpleArray: The size of the memory block exceeds 2GB, we could not deal with "
                                   "the request!"))
        << e.what();
    EXPECT_TRUE(contains(e.what(), c.function)) << e.what();
  }
  // Zero requests in total shows that the size checks run before the allocator is ever called.
  EXPECT_EQ(alloc.allocations, 0);
}

TEST(SimpleArray, AllocatorFailureGivesOutOfMemoryAndLeavesAGrowingArrayUnchanged) {
  CountingAllocator alloc;
  SimpleArray<String> a(0, 0, &alloc, 1);
  a.add(String(Utf8Str("x")));
  a.add(String(Utf8Str("y")));
  // Both adds must have filled the block exactly, so that the third add has to ask the refusing
  // allocator for a larger one.
  ASSERT_EQ(a.getCapacity(), a.getSize());
  alloc.fail = true;
  Exception e = catchException([&] { a.add(String(Utf8Str("z"))); });
  EXPECT_EQ(e.getErrorCode(), errOutOfMemory);
  EXPECT_TRUE(contains(e.what(), "Orvane::SimpleArray<class Orvane::String,1>::_malloc: Error 1: SimpleArray: Out "
                                 "of memory!\n"))
      << e.what();
  // After the failed growth, the array still holds its old block and both elements.
  ASSERT_EQ(a.getSize(), 2u);
  EXPECT_STREQ(a[0].c_str(), "x");
  EXPECT_STREQ(a[1].c_str(), "y");
  alloc.fail = false;
}

TEST(SimpleArray, RangesOutsideTheArrayThrowInvalidParam) {
  CountingAllocator alloc;
  ByteArray a(0, 0, &alloc);
  const uint8_t bytes[] = {1, 2, 3};
  a.add(bytes, 3);
  // The count is taken after the setup add, so only allocations made by the rejected calls would
  // show up.
  const int before = alloc.allocations;
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* text;
  } const cases[] = {
      {"remove(1, 0xFFFFFFFF): pos + count wraps in 32 bits", [&] { a.remove(1, 0xFFFFFFFFu); },
       "The range to remove is out of the array!"},
      {"remove(2, 2) runs past the end", [&] { a.remove(2, 2); }, "The range to remove is out of the array!"},
      {"remove(4, 0) starts past the end", [&] { a.remove(4, 0); }, "The range to remove is out of the array!"},
      {"insert(4) past the end", [&] { a.insert(4); }, "inPos out of the array!"},
      {"setSize(5, 3): capacity below the size", [&] { ByteArray(0, 0, &alloc).setSize(5, 3); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exception e = catchException(c.run);
    EXPECT_EQ(e.getErrorCode(), errInvalidParam);
    EXPECT_TRUE(contains(e.what(), c.text)) << e.what();
  }
  // None of the rejected calls, including setSize(5, 3) on a fresh array, reached the allocator.
  EXPECT_EQ(alloc.allocations, before);
  ASSERT_EQ(a.getSize(), 3u);
  a.remove(3, 0);  // an empty range at the end is inside
  a.remove(0, 3);
  EXPECT_EQ(a.getSize(), 0u);
}

TEST(SimpleArray, SelfAssignmentAndAppendingOwnElementsSurviveGrowth) {
  CountingAllocator alloc;
  SimpleArray<String> s(0, 0, &alloc, 1);
  s.add(String(Utf8Str("first element, long enough to be its own heap text")));
  // This fills the array to its capacity, so that the next add has to reallocate.
  s.resize(s.getCapacity());
  s[1] = s[0];
  const uint32_t full = s.getSize();
  s.add(s[0]);  // the element lives in the block that the growth frees
  ASSERT_EQ(s.getSize(), full + 1);
  // This repeats the case with an element that was itself copied during the first growth.
  s.resize(s.getCapacity());
  s.add(s[full]);
  EXPECT_TRUE(s[full] == s[0]);
  EXPECT_TRUE(s[s.getSize() - 1] == s[0]);
  s.resize(3);

  // Assigning through a reference to itself must not allocate, and must keep the three elements.
  const int before = alloc.allocations;
  SimpleArray<String>& alias = s;
  s = alias;
  EXPECT_EQ(alloc.allocations, before) << "a = a must do nothing";
  ASSERT_EQ(s.getSize(), 3u);
  EXPECT_TRUE(s[2] == s[0]);

  ByteArray b(0, 0, &alloc, 1);
  // Size and capacity are both exactly 3, so appending the array's own three bytes forces a new
  // block while the source bytes still sit in the old one.
  b.setSize(3, 3);
  b[0] = 7;
  b[1] = 8;
  b[2] = 9;
  b.add(b.getBuffer(), 3);  // items inside the array, which must grow
  // After the first append, b[5] is 9, and the reference into the array must stay valid across
  // that add.
  b.add(b[5]);
  ASSERT_EQ(b.getSize(), 7u);
  const uint8_t expected[] = {7, 8, 9, 7, 8, 9, 9};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(b[i], expected[i]) << i;
}

TEST(SimpleArray, CopiesAreDeep) {
  CountingAllocator alloc;
  ByteArray a(0, 0, &alloc);
  const uint8_t bytes[] = {1, 2, 3, 4};
  a.add(bytes, 4);
  a.setSecure(true);
  // The copy gets its own block, the same capacity and the secure flag.
  ByteArray copy(a);
  EXPECT_NE(copy.getBuffer(), a.getBuffer());
  EXPECT_EQ(copy.getCapacity(), a.getCapacity());
  EXPECT_TRUE(copy.isSecure());
  copy[0] = 99;
  EXPECT_EQ(a[0], 1);

  ByteArray assigned;
  // The target was built on the default allocator; after assignment, it reports the source's
  // allocator.
  assigned = a;
  EXPECT_EQ(assigned.getCapacity(), a.getCapacity()) << "copy assignment keeps the source's capacity";
  EXPECT_EQ(assigned.getAllocator(), &alloc);
  assigned[1] = 42;
  EXPECT_EQ(a[1], 2);

  // String elements are copied one by one, so changing the copy leaves the source unchanged.
  SimpleArray<String> s;
  s.add(String(Utf8Str("one")));
  SimpleArray<String> sc(s);
  sc[0] = String(Utf8Str("two"));
  EXPECT_STREQ(s[0].c_str(), "one");
}

TEST(SimpleArray, CopyAssignmentIsSecureWhenEitherSideIs) {
  const uint8_t secret[] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
  struct Case {
    const char* name;
    bool sourceSecure;
    bool targetSecure;
  } const cases[] = {
      {"secure source, plain target", true, false},
      {"plain source, secure target", false, true},
      {"both secure", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh allocator per case means freedAllZero holds only that case's two blocks.
    CountingAllocator alloc;
    {
      ByteArray source(0, 0, &alloc);
      source.add(secret, sizeof secret);
      source.setSecure(c.sourceSecure);
      ByteArray target(0, 0, &alloc);
      target.setSecure(c.targetSecure);
      target = source;
      EXPECT_TRUE(target.isSecure());
      // Both arrays are secure now only if the source is; wipe the source's block regardless so
      // that the check below is about the target alone.
      source.setSecure(true);
    }
    // When the scope ends, both arrays give back their blocks, and each must arrive zeroed.
    ASSERT_EQ(alloc.freedAllZero.size(), 2u);
    for (size_t i = 0; i < alloc.freedAllZero.size(); ++i) EXPECT_TRUE(alloc.freedAllZero[i]) << "block " << i;
  }
}

TEST(SimpleArray, SecureArraysWipeWhatTheyCutOffOrGiveBack) {
  CountingAllocator alloc;
  ByteArray a(0, 0, &alloc);
  a.setSecure(true);
  // Ten adds stay inside the first block, which has capacity 129, so only the later growth and
  // free() give blocks back.
  for (int i = 0; i < 10; ++i) a.add(uint8_t(0xA0 + i));
  a.resize(4);
  // Shrinking keeps the block, but the bytes past the new size must already be wiped.
  for (int i = 4; i < 10; ++i) EXPECT_EQ(a.getBuffer()[i], 0) << "byte " << i << " after resize to 4";
  a.add(uint8_t(1));
  a.add(uint8_t(2));
  // Size 6 minus two gives 4. The two slots vacated at the end, 4 and 5, are zeroed, and the
  // remaining bytes shift down so that A2 comes first.
  a.remove(0, 2);
  EXPECT_EQ(a.getBuffer()[4], 0);
  EXPECT_EQ(a.getBuffer()[5], 0);
  EXPECT_EQ(a[0], 0xA2);
  a.resize(a.getCapacity() + 1);  // growth gives the old block back
  a.free();
  // Exactly two blocks come back: the one replaced by growth and the one released by free(), both
  // zeroed.
  ASSERT_EQ(alloc.freedAllZero.size(), 2u);
  EXPECT_TRUE(alloc.freedAllZero[0]);
  EXPECT_TRUE(alloc.freedAllZero[1]);
}

TEST(SimpleArray, RemovingAnAutoPtrReleasesItOnceAndShiftsTheRest) {
  int deaths = 0;
  Counted* objs[3] = {new Counted(&deaths), new Counted(&deaths), new Counted(&deaths)};
  {
    SimpleArray<AutoPtr<Counted>> a;
    for (Counted* o : objs) a.add(AutoPtr<Counted>(o));
    // Removing an element destroys exactly one object. Shifting the others down must neither add
    // nor drop references, so each still has a count of 1.
    a.remove(0);
    EXPECT_EQ(deaths, 1);
    ASSERT_EQ(a.getSize(), 2u);
    EXPECT_EQ(a[0].get(), objs[1]);
    EXPECT_EQ(a[1].get(), objs[2]);
    EXPECT_EQ(objs[1]->getRefCount(), 1);
    EXPECT_EQ(objs[2]->getRefCount(), 1);
    // The inserted slot holds an empty AutoPtr, and the old second element moves to index 2.
    a.insert(1);
    EXPECT_FALSE(a[1]);
    EXPECT_EQ(a[2].get(), objs[2]);
  }
  // Leaving the scope releases the two remaining objects; the empty slot releases nothing.
  EXPECT_EQ(deaths, 3);
}

TEST(SimpleArray, ElementWiseInsertAndRemoveKeepElementsWithInnerPointers) {
  // std::string keeps short texts inside itself and points at them: moving its bytes with
  // memmove would leave it pointing into the old slot.
  SimpleArray<std::string> a(0, 0, nullptr, 2);
  for (const char* s : {"a", "b", "c"}) a.add(s);
  // Trace: [a,b,c] becomes [a,"","",b,c] after insert(1, 2). insert(0) then gives
  // ["",a,"","",b,c], and a[1] = "x" replaces "a".
  a.insert(1, 2);
  a.insert(0);
  a[1] = "x";
  const char* expected[] = {"", "x", "", "", "b", "c"};
  ASSERT_EQ(a.getSize(), 6u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(a[i], expected[i]) << i;
  // remove(0, 2) leaves ["","",b,c], and remove(1) leaves ["",b,c].
  a.remove(0, 2);
  a.remove(1);
  const char* rest[] = {"", "b", "c"};
  ASSERT_EQ(a.getSize(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(a[i], rest[i]) << i;
  // The slots added by growth are default-constructed, so they are empty strings.
  a.resize(5);
  EXPECT_EQ(a[4], "");
}

TEST(SimpleArray, ConstructorAndSetSize) {
  // Elements created by the size constructor are constructed empty Strings.
  SimpleArray<String> s(3);
  ASSERT_EQ(s.getSize(), 3u);
  EXPECT_TRUE(s[2].isEmpty());
  ByteArray exact(4, 4);
  EXPECT_EQ(exact.getCapacity(), 4u);
  // setSize(0, 0) releases the block completely, leaving a null buffer and capacity 0.
  exact.setSize(0, 0);
  EXPECT_EQ(exact.getBuffer(), nullptr);
  EXPECT_EQ(exact.getCapacity(), 0u);
  EXPECT_EQ(MemoryAllocator::getDefault(), exact.getAllocator());
}

// Working-buffer blocks: zero-filled and writable over their whole size on both sides of the
// threshold where they become mappings of their own, and given back without trouble.
TEST(LargeBlocks, BlocksAreZeroFilledOnEitherSideOfTheMappingThreshold) {
  MemoryAllocator* large = MemoryAllocator::getLargeBlocks();
  const size_t big = MemoryAllocator::kLargeBlockBytes;
  // The sizes include 0 and 1 and lie on both sides of kLargeBlockBytes, up to several multiples
  // of it.
  for (size_t bytes : {size_t(0), size_t(1), size_t(4096), big - 17, big - 16, big, big + 1, 3 * big + 12345}) {
    SCOPED_TRACE(bytes);
    // Twice, so that a block given back and served again is zero-filled too.
    for (int round = 0; round < 2; ++round) {
      uint8_t* p = static_cast<uint8_t*>(large->allocate(bytes));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
      size_t nonZero = 0;
      for (size_t i = 0; i < bytes; ++i) nonZero += p[i] != 0;
      EXPECT_EQ(nonZero, 0u);
      // The 0xA5 fill means the second round would catch a block that is served again without
      // being re-zeroed.
      if (bytes) std::memset(p, 0xA5, bytes);
      large->free(p);
    }
  }
  // Freeing nullptr must be accepted without error.
  large->free(nullptr);
  ByteArray mask(0, 0, large);
  mask.setSize(uint32_t(9 * big), uint32_t(9 * big));
  EXPECT_EQ(mask.getAllocator(), large);
  // Writing the last byte of a block of nine large units checks that the array's whole range is
  // usable.
  mask[uint32_t(9 * big - 1)] = 1;
}
