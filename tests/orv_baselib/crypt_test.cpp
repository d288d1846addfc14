// BlockCipher and CipherStream: Blowfish against the published vectors, the stream's bytes against
// the openssl command line, its header, both directions and their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command_oracle.h"
#include "digest_test_util.h"
#include "orv_crypt.h"
#include "orv_error.h"
#include "orv_forwardingstorage.h"
#include "orv_test_util.h"

using namespace Orvane;

using orv_test::noise;
using orv_test::toHex;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return b;
}

std::string toHex(const Bytes& b) { return orv_test::toHex(b.data(), b.size()); }

AutoPtr<BlockCipher> blowfish(const Bytes& key) {
  AutoPtr<BlockCipher> c = BlockCipher::create(String(Utf8Str("blowfish")));
  c->setKey(key.data(), key.size());
  return c;
}

Bytes encryptOne(BlockCipher* c, const Bytes& in) {
  Bytes out(8);
  c->encryptBlock(out.data(), in.data());
  return out;
}

Bytes bytesOf(MemoryStorage* s) {
  ByteArray& a = s->getArray();
  return Bytes(a.getBuffer(), a.getBuffer() + a.getSize());
}

// Runs `body`, which must throw an Exception with `code` and `text` in its message.
template <class Body>
void expectThrow(Body body, int32_t code, const char* text) {
  try {
    body();
    ADD_FAILURE() << "no exception; expected: " << text;
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), code) << e.what();
    EXPECT_NE(std::strstr(e.what(), text), nullptr) << e.what();
  }
}

const Bytes kKey = fromHex("0123456789abcdeff0e1d2c3b4a59687");

// The stream's bytes for `plain` written in pieces of `piece` bytes (0: one write).
Bytes encipher(const Bytes& key, uint32_t seed, const Bytes& plain, size_t piece = 0) {
  AutoPtr<MemoryStorage> sink = MemoryStorage::create();
  {
    AutoPtr<CipherStream> w = CipherStream::create(sink.get(), blowfish(key).get(), seed);
    const size_t step = piece ? piece : plain.size();
    for (size_t at = 0; at < plain.size(); at += step) {
      w->writeBytes(plain.data() + at, std::min(step, plain.size() - at));
    }
  }
  return bytesOf(sink.get());
}

Bytes decipher(const Bytes& key, const Bytes& stream, size_t piece) {
  AutoPtr<MemoryStorage> source = MemoryStorage::create(stream.data(), stream.size());
  AutoPtr<CipherStream> r = CipherStream::create(source.get(), blowfish(key).get());
  Bytes out;
  uint8_t buf[64];
  while (!r->isEof()) {
    const size_t got = r->readBytes(buf, piece, false);
    if (got == 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  ASSERT_TRUE(f.good()) << path;
}

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A memory storage whose positioning can be made to fail, for the header store on the way out.
class SeekFailingStorage final : public StorageForwarder<Storage, MemoryStorage> {
 public:
  SeekFailingStorage() { inner_ = MemoryStorage::create(); }
  void setPos(uint64_t p) override {
    if (failSeek) ORV_THROW("SeekFailingStorage::setPos", errSeekFailed, "seek refused");
    inner_->setPos(p);
  }
  AutoPtr<Storage> duplicate() override { return inner_->duplicate(); }
  void lock() override { ++locks; }
  void unlock() override { --locks; }
  MemoryStorage* inner() { return inner_.get(); }

  bool failSeek = false;
  int locks = 0;
};

}  // namespace

TEST(BlockCipher, CreateKnowsOnlyBlowfishInLowerCase) {
  AutoPtr<BlockCipher> c = BlockCipher::create(String(Utf8Str("blowfish")));
  ASSERT_TRUE(c);
  EXPECT_EQ(String::compare(c->getName(), String(Utf8Str("Blowfish"))), 0);
  EXPECT_EQ(c->getMinKeySize(), 8u);
  EXPECT_EQ(c->getMaxKeySize(), 56u);
  EXPECT_EQ(c->getBlockSize(), 8u);
  for (const char* name : {"Blowfish", "BLOWFISH", "", "blowfish ", "blowfis", "aes"}) {
    SCOPED_TRACE(name);
    expectThrow([&] { BlockCipher::create(String(Utf8Str(name))); }, errInvalidParam, "Unknown cipher name!");
  }
  // An embedded NUL is a different name, not "blowfish" cut short.
  expectThrow([&] { BlockCipher::create(String(Utf8Str("blowfish\0x"), 10)); }, errInvalidParam,
              "Unknown cipher name!");
}

// Eric Young's published Blowfish ECB vectors (key, plaintext, ciphertext).
TEST(BlockCipher, BlowfishMatchesThePublishedVectors) {
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
      {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      {"1111111111111111", "0123456789abcdef", "7d0cc630afda1ec7"},
      {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
      {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
      {"0131d9619dc1376e", "5cd54ca83def57da", "b1b8cc0b250f09a0"},
      {"0101010101010101", "0123456789abcdef", "fa34ec4847b268b2"},
      {"e0fee0fef1fef1fe", "0123456789abcdef", "c39e072d9fac631d"},
      {"0000000000000000", "ffffffffffffffff", "014933e0cdaff6e4"},
      {"ffffffffffffffff", "0000000000000000", "f21e9a77b71c49bc"},
      {"fedcba9876543210", "ffffffffffffffff", "6b5c5a9c5d9e0a5a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("key ") + c.key + " plaintext " + c.plain);
    AutoPtr<BlockCipher> bf = blowfish(fromHex(c.key));
    EXPECT_EQ(toHex(encryptOne(bf.get(), fromHex(c.plain))), c.cipher);
    Bytes back(8);
    bf->decryptBlock(back.data(), fromHex(c.cipher).data());
    EXPECT_EQ(toHex(back), c.plain);
    // In place: the same buffer in and out.
    Bytes inPlace = fromHex(c.plain);
    bf->encryptBlock(inPlace.data(), inPlace.data());
    EXPECT_EQ(toHex(inPlace), c.cipher);
  }
}

// The published set_key vectors: the prefixes of one 24-byte key, 1 to 24 bytes long, below the
// minimum size too; and the schedule's use of at most 72 key bytes.
TEST(BlockCipher, KeyScheduleTakesEveryLengthFromOneByte) {
  const Bytes key = fromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677");
  const Bytes plain = fromHex("fedcba9876543210");
  const char* expected[24] = {
      "f9ad597c49db005e", "e91d21c1d961a6d6", "e9c2b70a1bc65cf3", "be1e639408640f05", "b39e44481bdb1e6e",
      "9457aa83b1928c0d", "8bb77032f960629d", "e87a244e2cc85e82", "15750e7a4f4ec577", "122ba70b3ab64ae0",
      "3a833c9affc537f6", "9409da87a90f6bf2", "884f80625060b8b4", "1f85031c19e11968", "79d9373a714ca34f",
      "93142887ee3be15c", "03429e838ce2d14b", "a4299e27469ff67b", "afd5aed1c1bc96a8", "10851c0e3858da9f",
      "e6f51ed79b9db21f", "64a6e14afd36b46f", "80c7d7d45a5479ad", "05044b62fa52d080"};
  for (size_t n = 1; n <= key.size(); ++n) {
    SCOPED_TRACE("key length " + std::to_string(n));
    EXPECT_EQ(toHex(encryptOne(blowfish(Bytes(key.begin(), key.begin() + long(n))).get(), plain)),
              expected[n - 1]);
  }
  // Keys past 56 bytes still count up to the 72 bytes the 18 P words take; later bytes never do.
  const Bytes longKey = noise(100, 3);
  auto cipherWith = [&](size_t n) { return toHex(encryptOne(blowfish(Bytes(longKey.begin(), longKey.begin() + long(n))).get(), plain)); };
  EXPECT_NE(cipherWith(57), cipherWith(56));
  EXPECT_NE(cipherWith(72), cipherWith(71));
  EXPECT_EQ(cipherWith(100), cipherWith(72));
}

TEST(BlockCipher, EmptyKeyAndMissingKeyAreRefused) {
  AutoPtr<BlockCipher> c = BlockCipher::create(String(Utf8Str("blowfish")));
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Empty tables would pass the plaintext through: nothing is enciphered before a key.
  expectThrow([&] { c->encryptBlock(block, block); }, errOperationFailed, "The cipher has no key!");
  expectThrow([&] { c->decryptBlock(block, block); }, errOperationFailed, "The cipher has no key!");
  expectThrow([&] { c->clone()->encryptBlock(block, block); }, errOperationFailed, "The cipher has no key!");
  // An empty key has no byte to schedule; the cipher keeps the key it had.
  c->setKey(kKey.data(), kKey.size());
  const Bytes before = encryptOne(c.get(), fromHex("0011223344556677"));
  expectThrow([&] { c->setKey(kKey.data(), 0); }, errInvalidParam, "The key is empty!");
  expectThrow([&] { c->setKey(nullptr, 8); }, errInvalidParam, "The key is empty!");
  EXPECT_EQ(encryptOne(c.get(), fromHex("0011223344556677")), before);
}

TEST(BlockCipher, CloneKeepsTheKeyStateApart) {
  AutoPtr<BlockCipher> c = blowfish(kKey);
  AutoPtr<BlockCipher> copy = c->clone();
  const Bytes plain = fromHex("0123456789abcdef");
  EXPECT_EQ(encryptOne(copy.get(), plain), encryptOne(c.get(), plain));
  const Bytes other = fromHex("0000000000000000");
  copy->setKey(other.data(), other.size());
  EXPECT_EQ(toHex(encryptOne(copy.get(), fromHex("0000000000000000"))), "4ef997456198dd78");
  EXPECT_EQ(encryptOne(c.get(), plain), encryptOne(blowfish(kKey).get(), plain)) << "the original is unchanged";
}

// The bytes after the header are 8-bit CFB over Blowfish with the IV from MD5 of the seed: each
// ciphertext byte is the plaintext byte XOR the first byte of the enciphered register, the register
// being the last 8 bytes of IV || ciphertext. md5sum gives the IV; `openssl enc -bf-ecb` enciphers
// every register in one run (the openssl command line has no 8-bit CFB for Blowfish).
TEST(CipherStream, BytesEqualOpensslBlowfishInEightBitFeedback) {
  ASSERT_TRUE(orv_test::requireTool("openssl"));
  ASSERT_TRUE(orv_test::requireTool("md5sum"));
  orv_test::TempDir dir;
  const uint32_t seed = 0x12345678;
  const Bytes plain = noise(300, 11);
  const Bytes stream = encipher(kKey, seed, plain);
  ASSERT_EQ(stream.size(), 8 + plain.size());
  EXPECT_EQ(toHex(stream.data(), 8), "0000012c12345678");

  writeFile(dir.path() + "/seed", {0x12, 0x34, 0x56, 0x78});
  const std::string md5 = orv_test::runOracle("md5sum " + orv_test::shellQuote(dir.path() + "/seed"));
  ASSERT_GE(md5.size(), 16u) << md5;
  Bytes chain = fromHex(md5.substr(0, 16));
  chain.insert(chain.end(), stream.begin() + 8, stream.end());
  Bytes registers;
  for (size_t i = 0; i < plain.size(); ++i) registers.insert(registers.end(), chain.begin() + long(i), chain.begin() + long(i) + 8);
  writeFile(dir.path() + "/registers", registers);
  orv_test::runOracle("openssl enc -bf-ecb -nopad -provider legacy -provider default -K " + toHex(kKey) + " -in " +
                      orv_test::shellQuote(dir.path() + "/registers") + " -out " +
                      orv_test::shellQuote(dir.path() + "/keystream"));
  const Bytes keystream = readFile(dir.path() + "/keystream");
  ASSERT_EQ(keystream.size(), registers.size());
  size_t wrong = 0;
  for (size_t i = 0; i < plain.size(); ++i) wrong += stream[8 + i] != (plain[i] ^ keystream[8 * i]);
  EXPECT_EQ(wrong, 0u) << "of " << plain.size() << " ciphertext bytes";
  EXPECT_EQ(decipher(kKey, stream, 64), plain);
}

TEST(CipherStream, HeaderPiecesAndSeeds) {
  const Bytes ten = noise(10, 5);
  const Bytes stream = encipher(kKey, 0xCAFEF00D, ten);
  EXPECT_EQ(toHex(stream.data(), 8), "0000000acafef00d") << "length 10, then the seed";
  for (size_t piece : {1, 3, 6}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    EXPECT_EQ(encipher(kKey, 0xCAFEF00D, ten, piece), stream);
    EXPECT_EQ(decipher(kKey, stream, piece), ten);
  }
  EXPECT_EQ(encipher(kKey, 0xCAFEF00D, ten), stream) << "same key and seed, same bytes";

  // Another seed gives another register from the first byte on.
  const Bytes plain = noise(256, 9);
  const Bytes a = encipher(kKey, 1, plain);
  const Bytes b = encipher(kKey, 2, plain);
  size_t same = 0;
  for (size_t i = 8; i < a.size(); ++i) same += a[i] == b[i];
  EXPECT_NE(a[8], b[8]);
  EXPECT_LT(same, 8u) << "of 256 bytes; chance alone gives about 1";
  // Another key too.
  const Bytes c = encipher(fromHex("00"), 1, plain);
  EXPECT_NE(Bytes(a.begin() + 8, a.end()), Bytes(c.begin() + 8, c.end()));
}

TEST(CipherStream, EmptyStreamIsAtItsEndAtOnce) {
  const Bytes stream = encipher(kKey, 77, {});
  EXPECT_EQ(toHex(stream), "000000000000004d");
  AutoPtr<MemoryStorage> source = MemoryStorage::create(stream.data(), stream.size());
  AutoPtr<CipherStream> r = CipherStream::create(source.get(), blowfish(kKey).get());
  EXPECT_TRUE(r->isEof());
  uint8_t b[4];
  EXPECT_EQ(r->readBytes(b, sizeof b, false), 0u);
  EXPECT_EQ(r->readBytes(b, 0, true), 0u);
}

TEST(CipherStream, WrongDirectionAndBadArguments) {
  AutoPtr<MemoryStorage> sink = MemoryStorage::create();
  AutoPtr<CipherStream> w = CipherStream::create(sink.get(), blowfish(kKey).get(), 1);
  uint8_t b[4] = {};
  expectThrow([&] { w->readBytes(b, sizeof b, false); }, errReadFailed, "This CipherStream is for write!");
  expectThrow([&] { w->readBytes(b, 0, false); }, errReadFailed, "This CipherStream is for write!");
  w->writeBytes(b, 4);
  const Bytes stream = bytesOf(sink.get());
  AutoPtr<MemoryStorage> source = MemoryStorage::create(stream.data(), stream.size());
  AutoPtr<CipherStream> r = CipherStream::create(source.get(), blowfish(kKey).get());
  expectThrow([&] { r->writeBytes(b, sizeof b); }, errReadFailed, "This CipherStream is not for write!");

  expectThrow([&] { CipherStream::create(static_cast<Storage*>(nullptr), blowfish(kKey).get(), 1); }, errInvalidParam,
              "needs a stream and a cipher");
  expectThrow([&] { CipherStream::create(source.get(), nullptr); }, errInvalidParam, "needs a stream and a cipher");
  // A cipher without a key fails at the first byte instead of writing the plaintext through.
  AutoPtr<CipherStream> unkeyed =
      CipherStream::create(sink.get(), BlockCipher::create(String(Utf8Str("blowfish"))).get(), 1);
  expectThrow([&] { unkeyed->writeBytes(b, 1); }, errOperationFailed, "The cipher has no key!");
}

TEST(CipherStream, ShortHeaderThrowsTheSourcesError) {
  const Bytes stream = encipher(kKey, 3, noise(5, 1));
  for (size_t n = 0; n < 8; ++n) {
    SCOPED_TRACE(std::to_string(n) + " header bytes");
    AutoPtr<MemoryStorage> source = MemoryStorage::create(stream.data(), n);
    try {
      CipherStream::create(source.get(), blowfish(kKey).get());
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.getErrorCode(), errOperationFailed) << e.what();
      EXPECT_NE(std::strstr(e.what(), "MemoryStorageImpl::readBytes"), nullptr) << e.what();
    }
  }
}

// Bytes after the stored length are not part of the stream: a read never passes it.
TEST(CipherStream, ReadsEndAtTheStoredLength) {
  const Bytes plain = noise(20, 4);
  Bytes stream = encipher(kKey, 9, plain);
  stream.insert(stream.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  AutoPtr<MemoryStorage> source = MemoryStorage::create(stream.data(), stream.size());
  AutoPtr<CipherStream> r = CipherStream::create(source.get(), blowfish(kKey).get());
  uint8_t buf[64];
  ASSERT_EQ(r->readBytes(buf, 5, true), 5u);
  EXPECT_FALSE(r->isEof());
  expectThrow([&] { r->readBytes(buf, 16, true); }, errReadFailed, "No more data!");
  EXPECT_EQ(r->readBytes(buf + 5, sizeof buf - 5, false), 15u) << "a refused read-all reads nothing";
  EXPECT_EQ(Bytes(buf, buf + 20), plain);
  EXPECT_TRUE(r->isEof());
  EXPECT_EQ(r->readBytes(buf, sizeof buf, false), 0u);
  EXPECT_EQ(source->getPos(), 28u) << "the bytes after the stream stay unread";

  // A header that promises more than the source holds: read-all gets the source's error.
  Bytes truncated = encipher(kKey, 9, plain);
  truncated.resize(18);
  AutoPtr<MemoryStorage> shortSource = MemoryStorage::create(truncated.data(), truncated.size());
  AutoPtr<CipherStream> s = CipherStream::create(shortSource.get(), blowfish(kKey).get());
  expectThrow([&] { s->readBytes(buf, 20, true); }, errOperationFailed, "No more data!");
  AutoPtr<CipherStream> s2 = CipherStream::create(MemoryStorage::create(truncated.data(), truncated.size()).get(),
                                                  blowfish(kKey).get());
  EXPECT_EQ(s2->readBytes(buf, 20, false), 10u);
  EXPECT_EQ(Bytes(buf, buf + 10), Bytes(plain.begin(), plain.begin() + 10));
  EXPECT_FALSE(s2->isEof());
}

// The header sits at the sink's position; storing the length returns to where the sink was.
TEST(CipherStream, LengthIsStoredAtTheHeaderAndTheSinkPositionKept) {
  AutoPtr<MemoryStorage> sink = MemoryStorage::create();
  sink->writeBytes("prefix", 6);
  const Bytes plain = noise(40, 8);
  {
    AutoPtr<CipherStream> w = CipherStream::create(sink.get(), blowfish(kKey).get(), 5);
    w->writeBytes(plain.data(), 30);
    w->flushBuffer();
    EXPECT_EQ(sink->getPos(), 6u + 8 + 30);
    EXPECT_EQ(toHex(bytesOf(sink.get()).data() + 6, 4), "0000001e") << "flushBuffer stores the length so far";
    w->writeBytes(plain.data() + 30, 10);
  }
  EXPECT_EQ(sink->getPos(), 6u + 8 + 40);
  const Bytes all = bytesOf(sink.get());
  EXPECT_EQ(std::string(all.begin(), all.begin() + 6), "prefix");
  const Bytes stream(all.begin() + 6, all.end());
  EXPECT_EQ(toHex(stream.data(), 8), "0000002800000005");
  EXPECT_EQ(decipher(kKey, stream, 7), plain);
}

// Storing the length on the way out cannot throw: flushBuffer reports the failure, the release
// only records it in the debug file.
TEST(CipherStream, FailingLengthStoreIsReportedByFlushAndNeverThrownByTheRelease) {
  orv_test::TempDir dir;
  const std::string log = dir.path() + "/debug.log";
  ASSERT_EQ(setenv("_KVMT_DEBUG_FILE", log.c_str(), 1), 0);
  AutoPtr<SeekFailingStorage> sink = new SeekFailingStorage();
  {
    AutoPtr<CipherStream> w = CipherStream::create(sink.get(), blowfish(kKey).get(), 5);
    w->lock();
    EXPECT_EQ(sink->locks, 1) << "lock goes to the sink";
    w->unlock();
    w->writeBytes("abc", 3);
    sink->failSeek = true;
    expectThrow([&] { w->flushBuffer(); }, errSeekFailed, "seek refused");
  }
  unsetenv("_KVMT_DEBUG_FILE");
  const Bytes record = readFile(log);
  EXPECT_NE(std::string(record.begin(), record.end()).find("the length 3 could not be stored"), std::string::npos);
  EXPECT_EQ(toHex(bytesOf(sink->inner()).data(), 4), "00000000");
}

// A write the sink refuses leaves the register as it was, so the stream can go on.
TEST(CipherStream, RefusedWriteKeepsTheStreamConsistent) {
  const Bytes plain = noise(30, 6);
  AutoPtr<MemoryStorage> sink = MemoryStorage::create();
  {
    AutoPtr<CipherStream> w = CipherStream::create(sink.get(), blowfish(kKey).get(), 42);
    w->writeBytes(plain.data(), 10);
    sink->setReadOnly(true);
    expectThrow([&] { w->writeBytes(plain.data() + 10, 10); }, errWriteFailed, "read-only");
    sink->setReadOnly(false);
    w->writeBytes(plain.data() + 10, 20);
  }
  EXPECT_EQ(bytesOf(sink.get()), encipher(kKey, 42, plain));
}

TEST(CipherStream, LengthPastThirtyTwoBitsIsRefusedBeforeWriting) {
  AutoPtr<MemoryStorage> sink = MemoryStorage::create();
  AutoPtr<CipherStream> w = CipherStream::create(sink.get(), blowfish(kKey).get(), 1);
  w->writeBytes("x", 1);
  uint8_t b[1] = {};
  // The length is checked before a byte of the buffer is read.
  expectThrow([&] { w->writeBytes(b, 0xFFFFFFFFu); }, errInvalidParam, "at most 4294967295 bytes");
  EXPECT_EQ(sink->getSize(), 9u);
}

TEST(CipherStream, LargeWriteRoundTrips) {
  const Bytes plain = noise(100000, 2);
  const Bytes stream = encipher(kKey, 0xFFFFFFFF, plain);
  EXPECT_EQ(toHex(stream.data(), 8), "000186a0ffffffff");
  EXPECT_EQ(encipher(kKey, 0xFFFFFFFF, plain, 4097), stream);
  EXPECT_EQ(decipher(kKey, stream, 64), plain);
}
