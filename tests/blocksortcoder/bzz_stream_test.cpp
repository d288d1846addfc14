// BZZ streams: the block sort against a plain suffix sort, stream completion and its failures,
// reading, skipping and the operations a direction does not support.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "../support/failing_storage.h"
#include "blocksortcoder/bzz.h"
#include "bzz_test_util.h"

using namespace Orvane;
using namespace Orvane::DjVu;

namespace {

// The transform by definition: rotations of data + marker sorted, the marker below every byte.
Bytes naiveTransform(const Bytes& data, uint32_t& marker) {
  // Positions 0..n-1 of the cyclic string, with the marker at n-1. sym maps the marker to -1,
  // below every byte value 0..255, whatever byte is stored there.
  const size_t n = data.size() + 1;
  auto sym = [&](size_t p) { return p == n - 1 ? -1 : int(data[p]); };
  std::vector<size_t> rows(n);
  std::iota(rows.begin(), rows.end(), 0);
  // Compares whole rotations symbol by symbol. The marker occurs once, so two different rotations
  // always differ within n symbols.
  std::sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
    for (size_t k = 0; k < n; ++k) {
      const int x = sym((a + k) % n), y = sym((b + k) % n);
      if (x != y) return x < y;
    }
    return false;
  });
  // Row i holds the symbol before its rotation. The rotation starting at 0 is preceded by the
  // marker, so that row's index becomes the marker and its byte is 0. Example: for "ab" the
  // rotations are ab$, b$a, $ab. Sorted, they are $ab, ab$, b$a, so the output is 'b', 0, 'a' with
  // marker 1.
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    if (rows[i] == 0) {
      marker = uint32_t(i);
      out[i] = 0;
    } else {
      out[i] = data[rows[i] - 1];
    }
  }
  return out;
}

// Runs f and reports an Orvane Exception as its what() text, with its error code in `code`. Other
// exception types propagate. If nothing is thrown, `code` is set to 0, so a stale value from an
// earlier call never survives.
std::string exceptionText(const std::function<void()>& f, int32_t& code) {
  try {
    f();
  } catch (const Exception& e) {
    code = e.getErrorCode();
    return e.what();
  }
  code = 0;
  return "no exception";
}

}  // namespace

// BlockSort sorts in place a buffer one byte longer than the data and returns the marker's row.
// The naive transform must produce the same row order and the same bytes.
TEST(BzzBlockSort, EqualsTheTransformByDefinition) {
  struct Case {
    const char* name;
    Bytes data;
  };
  std::vector<Case> cases = {
      {"nothing", {}},
      {"one byte", {'q'}},
      {"zero bytes, which tie with the marker's stored value", Bytes(50, 0)},
      {"one repeated byte", Bytes(300, 'a')},
      {"banana", {'b', 'a', 'n', 'a', 'n', 'a'}},
      {"Fibonacci word", fibonacciWord(1500)},
      {"period 2", periodic(1200, "ab")},
      {"period 3 with zeros", periodic(1201, std::string("a\0b", 3))},
      {"text", textBytes(5000)},
      {"random", randomBytes(4000)},
      {"two-letter random", [] {
         // Keeps only the low bit of each random byte, so the data holds just 'a' and 'b', with
         // long equal contexts for the sort to break.
         Bytes b = randomBytes(6000, 5);
         for (uint8_t& x : b) x = 'a' + (x & 1);
         return b;
       }()},
      // Above 32768 positions the first pass sorts by two bytes.
      {"two-byte first pass, text", textBytes(40000, 4)},
      {"two-byte first pass, random", randomBytes(33000, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t want = 0;
    const Bytes expected = naiveTransform(c.data, want);
    Bytes block = c.data;
    // Since `expected` holds 0 at the marker row, BlockSort must ignore this last byte's value and
    // write 0 there itself.
    block.push_back(0xEE);  // the marker's place: its value must not matter
    const uint32_t marker = CompressStream::BlockSort(block.data(), uint32_t(block.size())).run();
    EXPECT_EQ(marker, want);
    EXPECT_TRUE(block == expected);
  }
}

// By the definition above, the rotation starting at 0 has the longest run of 'z' before the
// marker, so it sorts last: the marker is row 1000, and every other row is preceded by 'z'.
TEST(BzzStream, RepeatedByteSortsToItselfWithZeroAtTheMarker) {
  Bytes block(1000, 'z');
  block.push_back(0);
  const uint32_t marker = CompressStream::BlockSort(block.data(), uint32_t(block.size())).run();
  for (size_t i = 0; i < block.size(); ++i) EXPECT_EQ(block[i], i == marker ? 0 : 'z') << i;
  EXPECT_TRUE(bzzDecompress(bzzCompress(Bytes(1000, 'z'))) == Bytes(1000, 'z'));
}

// An empty input still yields a stream of at most 4 bytes. Reading it gives 0 bytes, sets the end
// flag, and a read after the end still gives 0 instead of throwing.
TEST(BzzStream, EmptyStreamDecodesToNothingWithTheEndFlag) {
  const Bytes code = bzzCompress({});
  EXPECT_LE(code.size(), 4u);
  AutoPtr<MemoryStorage> in = MemoryStorage::create(code.data(), code.size());
  AutoPtr<InflateStream> inflate = InflateStream::create(in.get());
  uint8_t b;
  EXPECT_EQ(inflate->readBytes(&b, 1, false), 0u);
  EXPECT_TRUE(inflate->isEof());
  EXPECT_EQ(inflate->readBytes(&b, 1, false), 0u);
}

// After flushBuffer the stream is complete. A later write throws errOperationFailed. Neither the
// second flush nor the release adds bytes, so the stream on storage still decodes to the first
// text alone.
TEST(BzzStream, WritingAfterCompletionFailsAndTheStreamKeepsTheEarlierBytes) {
  const Bytes first = textBytes(1000);
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  AutoPtr<DeflateStream> deflate = DeflateStream::create(out.get());
  deflate->writeBytes(first.data(), first.size());
  deflate->flushBuffer();
  const uint64_t size = out->getSize();
  int32_t code = 0;
  exceptionText([&] { deflate->writeBytes("more", 4); }, code);
  EXPECT_EQ(code, errOperationFailed);
  deflate->flushBuffer();
  deflate = nullptr;  // release: no second completion
  EXPECT_EQ(out->getSize(), size);
  const ByteArray& a = out->getArray();
  EXPECT_TRUE(bzzDecompress(Bytes(a.begin(), a.end())) == first);
}

// Dropping the last reference without calling flushBuffer must complete the stream exactly as an
// explicit flush does, byte for byte.
TEST(BzzStream, ReleaseCompletesTheStream) {
  const Bytes data = randomBytes(5000);
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  {
    AutoPtr<DeflateStream> deflate = DeflateStream::create(out.get());
    deflate->writeBytes(data.data(), data.size());
  }
  const ByteArray& a = out->getArray();
  EXPECT_TRUE(Bytes(a.begin(), a.end()) == bzzCompress(data));
}

// The first scope sees the completion failure as an exception from flushBuffer. The second relies
// on release alone, so an exception leaving that scope's end would fail the test.
TEST(BzzStream, CompletionFailureReachesFlushButNotTheRelease) {
  AutoPtr<OrvTest::FailingStorage> failing(new OrvTest::FailingStorage);
  {
    AutoPtr<DeflateStream> deflate = DeflateStream::create(failing.get());
    deflate->writeBytes("abc", 3);
    EXPECT_THROW(deflate->flushBuffer(), Exception);
  }
  {
    AutoPtr<DeflateStream> deflate = DeflateStream::create(failing.get());
    deflate->writeBytes("abc", 3);
  }
  EXPECT_GE(failing->writes, 1);
}

TEST(BzzStream, ReadingSkipsWithANullBufferAndRefusesShortReadAll) {
  const Bytes data = textBytes(300000);  // more than one read and a skip across a block edge
  const Bytes code = bzzCompress(data);
  AutoPtr<MemoryStorage> in = MemoryStorage::create(code.data(), code.size());
  AutoPtr<InflateStream> inflate = InflateStream::create(in.get());
  uint8_t buf[100];
  // A null buffer with readAll skips bytes. 123456 are skipped, then 100 are read, so the buffer
  // must equal the data from offset 123456.
  EXPECT_EQ(inflate->readBytes(nullptr, 123456, true), 123456u);
  EXPECT_EQ(inflate->readBytes(buf, sizeof(buf), true), sizeof(buf));
  EXPECT_TRUE(std::equal(buf, buf + sizeof(buf), data.begin() + 123456));
  // Asking for more than is left with readAll false returns only the rest: 300000 - 123556 =
  // 176444.
  EXPECT_EQ(inflate->readBytes(nullptr, data.size(), false), data.size() - 123556);
  EXPECT_TRUE(inflate->isEof());

  // A fresh stream, because the first one is already at its end.
  AutoPtr<MemoryStorage> in2 = MemoryStorage::create(code.data(), code.size());
  AutoPtr<InflateStream> inflate2 = InflateStream::create(in2.get());
  int32_t err = 0;
  // With readAll set, asking for one byte more than the stream holds throws instead of returning a
  // short count.
  const std::string text = exceptionText([&] { inflate2->readBytes(nullptr, data.size() + 1, true); }, err);
  EXPECT_EQ(err, errOperationFailed);
  EXPECT_NE(text.find("Could not read 'size' many bytes"), std::string::npos) << text;
}

// Each direction rejects the other's operations: DeflateStream cannot read or report its end, and
// InflateStream cannot write or flush. Each call throws errNotImplemented, with the code's name in
// the message.
TEST(BzzStream, OperationsOfTheOtherDirectionAreNotImplemented) {
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  AutoPtr<DeflateStream> deflate = DeflateStream::create(out.get());
  const Bytes code = bzzCompress(textBytes(10));
  AutoPtr<MemoryStorage> in = MemoryStorage::create(code.data(), code.size());
  AutoPtr<InflateStream> inflate = InflateStream::create(in.get());
  uint8_t b = 0;
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"DeflateStream::readBytes", [&] { deflate->readBytes(&b, 1, false); }},
      {"DeflateStream::isEof", [&] { deflate->isEof(); }},
      {"InflateStream::writeBytes", [&] { inflate->writeBytes(&b, 1); }},
      {"InflateStream::flushBuffer", [&] { inflate->flushBuffer(); }},
  };
  for (const auto& [name, call] : calls) {
    int32_t err = 0;
    const std::string text = exceptionText(call, err);
    EXPECT_EQ(err, errNotImplemented) << name;
    EXPECT_NE(text.find("errNotImplemented"), std::string::npos) << name << ": " << text;
  }
  int32_t err = 0;
  // exceptionText resets `err` on every call, so the second check cannot pass on the first call's
  // result.
  exceptionText([] { DeflateStream::create(nullptr); }, err);
  EXPECT_EQ(err, errOperationFailed);
  exceptionText([] { InflateStream::create(nullptr); }, err);
  EXPECT_EQ(err, errOperationFailed);
}
