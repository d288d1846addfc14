// Hex: digit pairs, decoding around other characters, encoding and big-endian access.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "orv_error.h"
#include "orv_hex.h"

using namespace Orvane;

// Exactly two hex digits in either case are accepted. A missing digit, a non-hex character, a
// leading space or a sign throws errDataBroken, with the code's name in the message.
TEST(Hex, FromStrToInt) {
  EXPECT_EQ(Hex::fromStrToInt("7f"), 127);
  EXPECT_EQ(Hex::fromStrToInt("FF"), 255);
  EXPECT_EQ(Hex::fromStrToInt("0A"), 10);
  for (const char* bad : {"7g", "g7", "", "7", " 7", "-1"}) {
    SCOPED_TRACE(bad);
    try {
      Hex::fromStrToInt(bad);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.getErrorCode(), errDataBroken);
      EXPECT_NE(std::strstr(e.what(), "errDataBroken"), nullptr) << e.what();
    }
  }
}

// decode skips every non-hex character, even one between the two digits of a pair. A lone last
// digit is dropped, and writing stops after size bytes. The 0xEE fill acts as a sentinel for bytes
// that must stay unwritten.
TEST(Hex, DecodeSkipsOtherCharactersAndStopsAtTheBuffer) {
  const struct {
    const char* what;
    const char* text;
    uint32_t size;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"separators and a last single digit", "0a:0B:c", 8, {0x0A, 0x0B}},
      {"separators inside a pair", "0-a 0\nb", 8, {0x0A, 0x0B}},
      {"a full buffer stops the writing", "010203", 2, {0x01, 0x02}},
      {"no digits", "xyz:", 8, {}},
      {"empty", "", 8, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    const uint32_t n = Hex::decode(String(c.text), out, c.size);
    ASSERT_EQ(n, c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes);
    // The byte just past the allowed size is checked only when size is below the 8-byte array.
    if (c.size < sizeof out) {
      EXPECT_EQ(out[c.size], 0xEE) << "wrote past the buffer";
    }
  }
  ByteArray a;
  // The trailing single "0" is dropped, so four bytes are decoded. Decoding an empty text
  // afterwards leaves the array empty rather than keeping the old bytes.
  Hex::decodeToArray(String("de:ad:be:ef:0"), a);
  ASSERT_EQ(a.getSize(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.end()), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  Hex::decodeToArray(String(""), a);
  EXPECT_EQ(a.getSize(), 0u);
}

// The separator goes between pairs only, never after the last one. A count of zero gives an empty
// text, even with a null pointer.
TEST(Hex, EncodeWithSeparators) {
  const uint8_t bytes[] = {0x00, 0x7F, 0xAB, 0xFF};
  EXPECT_STREQ(Hex::encode(bytes, 4, String("")).c_str(), "007fabff");
  EXPECT_STREQ(Hex::encode(bytes, 4, String(":")).c_str(), "00:7f:ab:ff");
  EXPECT_STREQ(Hex::encode(bytes, 2, String(", ")).c_str(), "00, 7f");
  EXPECT_STREQ(Hex::encode(bytes, 1, String("-")).c_str(), "00");
  EXPECT_STREQ(Hex::encode(bytes, 0, String("-")).c_str(), "");
  EXPECT_STREQ(Hex::encode(nullptr, 0, String("")).c_str(), "");
  // encode and decode are inverse over every byte value.
  uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  uint8_t back[256];
  // Spaces are skipped by decode, so the 256 pairs separated by spaces decode back to exactly 256
  // bytes.
  ASSERT_EQ(Hex::decode(Hex::encode(all, 256, String(" ")), back, 256), 256u);
  EXPECT_EQ(std::memcmp(all, back, 256), 0);
}

// The first byte is the most significant: loadBE32 at b + 4 reads 89 AB CD EF as 0x89ABCDEF.
TEST(Hex, BigEndianLoadsAndStores) {
  const uint8_t b[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(loadBE64(b), 0x0123456789ABCDEFull);
  EXPECT_EQ(loadBE32(b + 4), 0x89ABCDEFu);
  EXPECT_EQ(loadBE16(b + 6), 0xCDEF);
  EXPECT_EQ(loadBE8(b + 7), 0xEF);
  uint8_t out[8] = {};
  storeBE64(out, 0x0123456789ABCDEFull);
  EXPECT_EQ(std::memcmp(out, b, 8), 0);
  // These stores overwrite bytes 0 to 5 only, so bytes 6 and 7 keep what storeBE64 wrote.
  storeBE32(out, 0x89ABCDEFu);
  storeBE16(out + 4, 0x0123);
  EXPECT_EQ(loadBE32(out), 0x89ABCDEFu);
  EXPECT_EQ(loadBE16(out + 4), 0x0123);
}
