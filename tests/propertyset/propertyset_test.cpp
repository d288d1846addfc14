// PropertySet: set/merge rules, iteration, and the encoded form against hand-made bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../djvu_test_util.h"
#include "djv_propertyset.h"
#include "orv_error.h"
#include "orv_stream.h"

using Orvane::AutoPtr;
using Orvane::ByteArray;
using Orvane::MemoryStorage;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::PropertySet;

namespace {

// Takes the text up to its NUL.
String S(const char* text) { return String(Utf8Str(text)); }
// Passes the size, so embedded NUL bytes stay in the text.
String S(const std::string& text) { return String(Utf8Str(text.data()), int32_t(text.size())); }

// Encodes into a memory storage and copies the bytes out for comparison.
std::vector<uint8_t> encode(const PropertySet* set) {
  AutoPtr<MemoryStorage> storage = MemoryStorage::create();
  set->encode(storage.get());
  const ByteArray& a = storage->getArray();
  return std::vector<uint8_t>(a.getBuffer(), a.getBuffer() + a.getSize());
}

AutoPtr<MemoryStorage> storageOf(const std::vector<uint8_t>& bytes) {
  return MemoryStorage::create(bytes.data(), bytes.size());
}

// Uses the length rather than a terminator, so values with NUL bytes compare whole.
std::string str(const String& s) { return std::string(s.getBuffer(), size_t(s.getLength())); }

TEST(PropertySet, EncodesInByteOrderAndDecodesBack) {
  AutoPtr<PropertySet> set = PropertySet::create();
  // An empty set encodes as only the end marker 0,0,0xFF,0xFF. This is the same four bytes a
  // length of 0xFFFF would have.
  EXPECT_EQ(encode(set.get()), (std::vector<uint8_t>{0, 0, 0xFF, 0xFF}));
  set->set(S("b"), S("2"));
  set->set(S("a"), S("1"));
  // Each text is a four-byte big-endian length, then its bytes. "b" was set first, yet "a" is
  // written first: entries go out in key byte order.
  const std::vector<uint8_t> expected = {0, 0, 0, 1, 'a', 0, 0, 0, 1, '1', 0, 0, 0, 1, 'b',
                                         0, 0, 0, 1, '2', 0, 0, 0xFF, 0xFF};
  EXPECT_EQ(encode(set.get()), expected);

  // Byte order: a proper prefix first, bytes above 0x7F after ASCII, embedded NUL kept.
  AutoPtr<PropertySet> odd = PropertySet::create();
  const std::string nulKey("k\0z", 3);
  odd->set(S("\xC3\xA9"), S("e-acute"));
  // An empty value for a key not yet present adds the key with an empty value.
  odd->set(S("ab"), S(""));
  odd->set(S("a"), S("x"));
  odd->set(S(nulKey), S(std::string("v\0", 2)));
  AutoPtr<MemoryStorage> storage = storageOf(encode(odd.get()));
  AutoPtr<PropertySet> back = PropertySet::create(storage.get());
  EXPECT_TRUE(back->isIdenticalTo(odd.get()));
  EXPECT_EQ(str(back->get(S(nulKey))), std::string("v\0", 2));
  EXPECT_TRUE(back->has(S("ab")));
  EXPECT_EQ(back->get(S("ab")).getLength(), 0);
  std::vector<std::string> keys;
  AutoPtr<Orvane::DjVu::PropertySetIterator> it = back->createIterator();
  while (it->next()) keys.push_back(str(it->getKey()));
  // "a" comes before "ab" because a proper prefix sorts first. The key with a NUL sorts among
  // ASCII, and the two bytes above 0x7F sort after all of them.
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "ab", nulKey, "\xC3\xA9"}));
  // Decoding reads exactly up to the end marker, leaving nothing unread in the storage.
  EXPECT_TRUE(storage->isEof()) << "decode must stop right after the end marker";
}

TEST(PropertySet, EmptyValueAddsAbsentKeyAndRemovesPresentOne) {
  AutoPtr<PropertySet> set = PropertySet::create();
  set->set(S("k"), S(""));
  EXPECT_EQ(set->count(), 1u);
  EXPECT_TRUE(set->has(S("k")));
  // The empty value is written as a four-byte zero length followed by no bytes.
  EXPECT_EQ(encode(set.get()), (std::vector<uint8_t>{0, 0, 0, 1, 'k', 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}));
  set->set(S("k"), S("v"));
  EXPECT_EQ(str(set->get(S("k"))), "v");
  // Setting an empty value on a key that is present erases it, unlike the first set above.
  set->set(S("k"), S(""));
  EXPECT_FALSE(set->has(S("k")));
  EXPECT_TRUE(set->isEmpty());
  EXPECT_EQ(set->get(S("missing")).getLength(), 0);
  // Erasing a key that is not present is a no-op and does not throw.
  set->erase(S("missing"));
}

TEST(PropertySet, MergeCopiesEmptyValuesAndRejectsNull) {
  AutoPtr<PropertySet> mine = PropertySet::create();
  AutoPtr<PropertySet> other = PropertySet::create();
  mine->set(S("a"), S("x"));
  mine->set(S("keep"), S("1"));
  other->set(S("a"), S(""));
  other->set(S("new"), S("2"));
  // Unlike set, merge copies the empty value of "a" over "x" instead of erasing "a".
  mine->merge(other.get());
  EXPECT_TRUE(mine->has(S("a")));
  EXPECT_EQ(mine->get(S("a")).getLength(), 0);
  EXPECT_EQ(str(mine->get(S("keep"))), "1");
  EXPECT_EQ(str(mine->get(S("new"))), "2");
  // Merging a set into itself leaves it unchanged at three entries.
  mine->merge(mine.get());
  EXPECT_EQ(mine->count(), 3u);

  AutoPtr<PropertySet> copy = mine->clone();
  EXPECT_TRUE(copy->isIdenticalTo(mine.get()));
  copy->set(S("keep"), S("changed"));
  EXPECT_FALSE(copy->isIdenticalTo(mine.get())) << "a clone must not share entries";

  // A null argument throws errInvalidParam before any entry changes.
  orv_test::expectError([&] { mine->merge(nullptr); }, Orvane::errInvalidParam, "inPropSet is NULL!");
  EXPECT_EQ(mine->count(), 3u);
  EXPECT_THROW(mine->isIdenticalTo(nullptr), Orvane::Exception);
}

TEST(PropertySet, IteratorWrapsToFirstEntryAfterEnd) {
  AutoPtr<PropertySet> set = PropertySet::create();
  AutoPtr<Orvane::DjVu::PropertySetIterator> empty = set->createIterator();
  EXPECT_FALSE(empty->next());
  set->set(S("one"), S("1"));
  set->set(S("two"), S("2"));
  AutoPtr<Orvane::DjVu::PropertySetIterator> it = set->createIterator();
  // Dropping the last outside reference does not end iteration, because the iterator holds the
  // set.
  set = nullptr;  // the iterator keeps the set alive
  EXPECT_TRUE(it->next());
  EXPECT_EQ(str(it->getKey()), "one");
  EXPECT_TRUE(it->next());
  EXPECT_EQ(str(it->getValue()), "2");
  // After the last entry next returns false once; the call after that starts again at the first
  // entry.
  EXPECT_FALSE(it->next());
  EXPECT_TRUE(it->next());
  EXPECT_EQ(str(it->getKey()), "one");
  it->reset();
  EXPECT_TRUE(it->next());
  EXPECT_EQ(str(it->getKey()), "one");
}

TEST(PropertySet, DecodeRules) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int error;  // 0: decodes
    std::vector<std::pair<std::string, std::string>> entries;  // what the set holds afterwards
  };
  // The cases below use the same layout: four-byte lengths, and 0,0,0xFF,0xFF as the end marker
  // where a key length would be.
  const std::vector<Case> cases = {
      {"a repeated key keeps the last value",
       {0, 0, 0, 1, 'a', 0, 0, 0, 1, '1', 0, 0, 0, 1, 'a', 0, 0, 0, 1, '2', 0, 0, 0xFF, 0xFF},
       0,
       {{"a", "2"}}},
      {"a repeated key with an empty value keeps the key",
       {0, 0, 0, 1, 'a', 0, 0, 0, 1, '1', 0, 0, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 0xFF, 0xFF},
       0,
       {{"a", ""}}},
      {"a value length equal to the end marker is broken data",
       {0, 0, 0, 1, 'a', 0, 0, 0xFF, 0xFF},
       Orvane::errDataBroken,
       {}},
      {"entries before a failure stay",
       {0, 0, 0, 1, 'a', 0, 0, 0, 1, '1', 0, 0, 0, 1, 'b', 0, 0, 0xFF, 0xFF},
       Orvane::errDataBroken,
       {{"a", "1"}}},
      {"a length no text can hold is broken data",
       {0, 0, 0, 1, 'a', 0x80, 0, 0, 0, 'x'},
       Orvane::errDataBroken,
       {}},
      {"a stream without the end marker fails with the stream's read error",
       {0, 0, 0, 1, 'a', 0, 0, 0, 1, '1'},
       Orvane::errOperationFailed,
       {{"a", "1"}}},
      {"a truncated length fails with the stream's read error", {0, 0}, Orvane::errOperationFailed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AutoPtr<PropertySet> set = PropertySet::create();
    // Decoding clears the set first, so this entry is gone in every case, including those that
    // fail.
    set->set(S("held before"), S("gone after"));
    AutoPtr<MemoryStorage> storage = storageOf(c.bytes);
    int error = 0;
    try {
      set->decode(storage.get());
    } catch (const Orvane::Exception& e) {
      error = e.getErrorCode();
      // Only broken-data failures carry this text; read errors come from the stream.
      if (error == Orvane::errDataBroken) {
        EXPECT_TRUE(orv_test::hasText(e, "PropertySet data broken!")) << e.what();
      }
    }
    EXPECT_EQ(error, c.error);
    std::vector<std::pair<std::string, std::string>> entries;
    AutoPtr<Orvane::DjVu::PropertySetIterator> it = set->createIterator();
    while (it->next()) entries.emplace_back(str(it->getKey()), str(it->getValue()));
    EXPECT_EQ(entries, c.entries);
  }
}

TEST(PropertySet, HugeClaimedLengthCostsOnlyTheBytesPresent) {
  // A key length of 0x7FFFFFF0 followed by 3 bytes: the read of the key must end in the stream's
  // own error, not in an attempt to allocate 2 GiB.
  AutoPtr<MemoryStorage> storage = storageOf({0x7F, 0xFF, 0xFF, 0xF0, 'a', 'b', 'c'});
  // The claimed length is 0x7FFFFFF0 but only three bytes follow, so the key read must fail on the
  // stream. The set stays empty, with no partial entry.
  AutoPtr<PropertySet> set = PropertySet::create();
  try {
    set->decode(storage.get());
    FAIL() << "decode must fail";
  } catch (const Orvane::Exception& e) {
    EXPECT_EQ(e.getErrorCode(), Orvane::errOperationFailed) << e.what();
  }
  EXPECT_TRUE(set->isEmpty());
}

TEST(PropertySet, TextOf65535BytesIsRefusedBeforeWriting) {
  // A length of 0xFFFF would be written as 0,0,0xFF,0xFF, the end marker itself, so encode must
  // refuse it.
  const std::string longText(0xFFFF, 'x');
  for (const bool asKey : {true, false}) {
    SCOPED_TRACE(asKey ? "key" : "value");
    AutoPtr<PropertySet> set = PropertySet::create();
    // This entry sorts first and would be written first. The empty storage afterwards shows the
    // check runs before any byte is written.
    set->set(S("a first entry"), S("that would be written first"));
    if (asKey)
      set->set(S(longText), S("v"));
    else
      set->set(S("k"), S(longText));
    AutoPtr<MemoryStorage> storage = MemoryStorage::create();
    try {
      set->encode(storage.get());
      FAIL() << "encode must refuse a text of 65535 bytes";
    } catch (const Orvane::Exception& e) {
      EXPECT_EQ(e.getErrorCode(), Orvane::errInvalidParam);
    }
    EXPECT_EQ(storage->getSize(), 0u) << "nothing may be written";
  }
  // One byte more or less round-trips.
  for (const size_t n : {size_t(0xFFFE), size_t(0x10000)}) {
    // 0xFFFE and 0x10000 have lengths that differ from the end marker, so both round-trip.
    AutoPtr<PropertySet> set = PropertySet::create();
    set->set(S(std::string(n, 'k')), S(std::string(n, 'v')));
    AutoPtr<MemoryStorage> storage = storageOf(encode(set.get()));
    AutoPtr<PropertySet> back = PropertySet::create(storage.get());
    EXPECT_TRUE(back->isIdenticalTo(set.get())) << n;
  }
}

}  // namespace
