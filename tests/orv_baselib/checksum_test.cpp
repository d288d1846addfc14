// Checksum: MD5, SHA-1 and SHA-256 against the published vectors and against md5sum, sha1sum and
// sha256sum over the same files, fed in pieces, read mid-way and reset.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_oracle.h"
#include "digest_test_util.h"
#include "orv_checksum.h"
#include "orv_test_util.h"

using namespace Orvane;

namespace {

enum class Algo { kMD5, kSHA1, kSHA256 };

AutoPtr<Checksum> make(Algo a) {
  switch (a) {
    case Algo::kMD5: return MD5Checksum::create();
    case Algo::kSHA1: return SHA1Checksum::create();
    case Algo::kSHA256: return SHA256Checksum::create();
  }
  return AutoPtr<Checksum>();
}

const char* toolOf(Algo a) {
  switch (a) {
    case Algo::kMD5: return "md5sum";
    case Algo::kSHA1: return "sha1sum";
    case Algo::kSHA256: return "sha256sum";
  }
  return "";
}

constexpr Algo kAlgos[] = {Algo::kMD5, Algo::kSHA1, Algo::kSHA256};

std::string digestHex(Checksum* c) { return orv_test::toHex(c->getDigest(), c->getDigestSize()); }

std::string digestOf(Algo a, const std::string& bytes) {
  AutoPtr<Checksum> c = make(a);
  c->update(bytes.data(), bytes.size());
  return digestHex(c.get());
}

void writeFile(const std::string& path, const uint8_t* p, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (n) {
    ASSERT_EQ(std::fwrite(p, 1, n, f), n);
  }
  ASSERT_EQ(std::fclose(f), 0);
}

// The first word of "<tool> <file>": the digest in hexadecimal.
std::string toolDigest(Algo a, const std::string& path) {
  const std::string out = orv_test::runOracle(std::string(toolOf(a)) + " " + orv_test::shellQuote(path));
  return out.substr(0, out.find(' '));
}

}  // namespace

TEST(Checksum, PublishedVectors) {
  const std::string million(1000000, 'a');
  const struct {
    Algo algo;
    std::string input;
    const char* digest;
  } cases[] = {
      // RFC 1321, appendix A.5.
      {Algo::kMD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {Algo::kMD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {Algo::kMD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {Algo::kMD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {Algo::kMD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {Algo::kMD5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {Algo::kMD5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {Algo::kMD5, million, "7707d6ae4e027c70eea2a935c2296f21"},
      // FIPS 180-2, appendices A and B.
      {Algo::kSHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {Algo::kSHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Algo::kSHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {Algo::kSHA1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {Algo::kSHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Algo::kSHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Algo::kSHA256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Algo::kSHA256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(toolOf(c.algo)) + " of " + c.input.substr(0, 20) + " (" +
                 std::to_string(c.input.size()) + " bytes)");
    EXPECT_EQ(digestOf(c.algo, c.input), c.digest);
  }
  EXPECT_EQ(MD5Checksum::create()->getDigestSize(), 16u);
  EXPECT_EQ(SHA1Checksum::create()->getDigestSize(), 20u);
  EXPECT_EQ(SHA256Checksum::create()->getDigestSize(), 32u);
}

// Sizes around the padding boundaries (55: length fits the block, 56: it does not, 64: a whole
// block) and a multi-megabyte input, fed in uneven pieces, equal the tools' digests of the file.
TEST(Checksum, FilesEqualTheCoreutilsDigests) {
  for (Algo a : kAlgos) ASSERT_TRUE(orv_test::requireTool(toolOf(a)));
  orv_test::TempDir dir;
  const size_t sizes[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 3 * 1024 * 1024 + 17};
  for (size_t size : sizes) {
    const std::vector<uint8_t> bytes = orv_test::noise(size, uint32_t(size) + 1);
    const std::string path = dir.path() + "/in" + std::to_string(size);
    writeFile(path, bytes.data(), bytes.size());
    for (Algo a : kAlgos) {
      SCOPED_TRACE(std::string(toolOf(a)) + " of " + std::to_string(size) + " bytes");
      AutoPtr<Checksum> c = make(a);
      // Pieces of 1, 2, 3, ... bytes cross every block boundary at a different offset.
      size_t at = 0;
      for (size_t piece = 1; at < size; ++piece) {
        const size_t n = piece < size - at ? piece : size - at;
        c->update(bytes.data() + at, n);
        at += n;
      }
      EXPECT_EQ(digestHex(c.get()), toolDigest(a, path));
    }
  }
}

TEST(Checksum, PiecesEqualOnePiece) {
  const std::vector<uint8_t> bytes = orv_test::noise(200, 7);
  for (Algo a : kAlgos) {
    SCOPED_TRACE(toolOf(a));
    EXPECT_EQ(digestOf(a, "abc"), [&] {
      AutoPtr<Checksum> c = make(a);
      c->update("a", 1);
      c->update("bc", 2);
      return digestHex(c.get());
    }());
    const std::string whole = digestOf(a, std::string(bytes.begin(), bytes.end()));
    for (size_t split = 0; split <= bytes.size(); split += 13) {
      AutoPtr<Checksum> c = make(a);
      c->update(bytes.data(), split);
      c->update(nullptr, 0);  // a length of 0 changes nothing
      c->update(bytes.data() + split, bytes.size() - split);
      EXPECT_EQ(digestHex(c.get()), whole) << "split at " << split;
    }
  }
}

TEST(Checksum, DigestMidWayLeavesTheRunningStateAndResetStartsOver) {
  for (Algo a : kAlgos) {
    SCOPED_TRACE(toolOf(a));
    AutoPtr<Checksum> c = make(a);
    c->update("abc", 3);
    EXPECT_EQ(digestHex(c.get()), digestOf(a, "abc"));
    EXPECT_EQ(digestHex(c.get()), digestOf(a, "abc")) << "a second read covers the same bytes";
    c->update("defgh", 5);
    EXPECT_EQ(digestHex(c.get()), digestOf(a, "abcdefgh"));
    // The buffer is the object's: the next getDigest overwrites it in place.
    const uint8_t* first = c->getDigest();
    c->reset();
    EXPECT_EQ(c->getDigest(), first);
    EXPECT_EQ(digestHex(c.get()), digestOf(a, ""));
    c->update("abc", 3);
    EXPECT_EQ(digestHex(c.get()), digestOf(a, "abc"));
  }
}

TEST(Checksum, StringUpdateAddsTheViewsUtf8Bytes) {
  const String word(Utf8Str("gr\xC3\xBC\xC3\x9F" "e"));
  const String view = String(Utf8Str("xxbcdxx")).substring(2, 3);  // "bcd", not NUL-terminated
  for (Algo a : kAlgos) {
    SCOPED_TRACE(toolOf(a));
    AutoPtr<Checksum> c = make(a);
    c->update(word);
    EXPECT_EQ(digestHex(c.get()), digestOf(a, "gr\xC3\xBC\xC3\x9F" "e"));
    c->reset();
    c->update(view);
    EXPECT_EQ(digestHex(c.get()), digestOf(a, "bcd"));
    c->reset();
    c->update(String());
    EXPECT_EQ(digestHex(c.get()), digestOf(a, ""));
  }
}
