// Guid: generation, text form and ordering.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "orv_error.h"
#include "orv_guid.h"

using namespace Orvane;

namespace {
// Sets byte i to i, which gives the known text "00010203-0405-0607-0809-0A0B0C0D0E0F". It writes
// through the pointer from getBytes().
Guid sequentialGuid() {
  Guid g;
  for (int i = 0; i < Guid::kSize; ++i) g.getBytes()[i] = static_cast<uint8_t>(i);
  return g;
}
}  // namespace

// Each generated Guid must have 4 in the high nibble of byte 6 and the bits 10 at the top of byte
// 8. All 1000 texts must differ, and a default-constructed Guid must be all zero bytes.
TEST(Guid, GeneratedAreDistinctVersion4AndVariant10) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const Guid g(true);
    const uint8_t* b = g.getBytes();
    ASSERT_EQ(b[6] & 0xF0, 0x40) << g.toString().c_str();
    ASSERT_EQ(b[8] & 0xC0, 0x80) << g.toString().c_str();
    seen.insert(g.toString().c_str());
  }
  EXPECT_EQ(seen.size(), 1000u);
  const Guid zero;
  for (int i = 0; i < Guid::kSize; ++i) EXPECT_EQ(zero.getBytes()[i], 0);
}

TEST(Guid, TextRoundTrips) {
  const Guid g = sequentialGuid();
  EXPECT_STREQ(g.toString().c_str(), "00010203-0405-0607-0809-0A0B0C0D0E0F");
  // Parsing accepts braces, lower case, no dashes, and spaces between pairs. It stops after the
  // 16th byte, so trailing text, even non-hex like "zz", is never read.
  const char* forms[] = {
      "00010203-0405-0607-0809-0A0B0C0D0E0F",
      "{00010203-0405-0607-0809-0a0b0c0d0e0f}",
      "000102030405060708090A0B0C0D0E0F",
      " 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ",
      "00010203-0405-0607-0809-0A0B0C0D0E0F-and-text-after-the-16th-byte-is-not-read: zz",
  };
  for (const char* text : forms) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(Guid(String(text)) == g);
  }
  const Guid random(true);
  EXPECT_TRUE(Guid(random.toString()) == random);
}

// Texts that are empty, have single-digit bytes, split a byte with a dash, or hold fewer than 16
// bytes throw errInvalidParam.
TEST(Guid, BadTextThrowsInvalidParam) {
  const char* bad[] = {
      "",
      "0-1",                                   // a byte with one digit
      "0001020-30405-0607-0809-0A0B0C0D0E0F",  // a dash inside a byte
      "000102030405060708090A0B0C0D0E0",       // 31 digits
      "{00010203-0405-0607-0809-0A0B0C0D0E}",  // 15 bytes
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    Guid g = sequentialGuid();
    try {
      g.fromString(String(text));
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.getErrorCode(), errInvalidParam);
    }
    // fromString must leave the value untouched when it throws, so g still equals
    // sequentialGuid().
    EXPECT_TRUE(g == sequentialGuid()) << "a refused text changed the value";
  }
}

// Comparison goes byte by byte with byte 0 most significant, so a 0x01 in byte 0 outweighs a 0xFF
// in byte 15. Bytes compare unsigned, so 0x80 sorts above 0x01.
TEST(Guid, OrdersBytewiseFirstByteMostSignificant) {
  Guid a = sequentialGuid();
  Guid b = sequentialGuid();
  a.getBytes()[15] = 0xFF;  // larger only in the last byte
  b.getBytes()[0] = 0x01;   // larger in the first byte
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  Guid c = sequentialGuid();
  c.getBytes()[0] = 0x80;  // unsigned comparison
  EXPECT_TRUE(b < c);
  // Guid::Less orders the map as a, b, c, so the values come out as 1, 2, 3 no matter what order
  // they were inserted in.
  std::map<Guid, int, Guid::Less> m{{c, 3}, {a, 1}, {b, 2}};
  int expected = 1;
  for (const auto& kv : m) EXPECT_EQ(kv.second, expected++);
  c.clear();
  EXPECT_TRUE(c == Guid());
}
