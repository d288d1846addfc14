// zlib streams: round trips, perl's Compress::Zlib as the other implementation, flushes, the end
// of the stream, damaged and truncated input, and failing sinks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/failing_storage.h"
#include "command_oracle.h"
#include "orv_error.h"
#include "orv_stream.h"
#include "failure_of.h"
#include "orv_test_util.h"
#include "orv_zstream.h"

using namespace Orvane;

namespace {

using Bytes = std::vector<uint8_t>;

// Repeats the line cyclically up to size; sizeof kLine - 1 leaves out the terminating NUL. The
// repetition makes this payload compress well, unlike the noise payloads.
Bytes textBytes(size_t size) {
  static const char kLine[] = "The quick brown fox jumps over the lazy dog; zlib streams in pixfold.\n";
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = uint8_t(kLine[i % (sizeof kLine - 1)]);
  return out;
}


// Copies the whole array regardless of the storage's position.
Bytes storageBytes(MemoryStorage* storage) {
  ByteArray& a = storage->getArray();
  return Bytes(a.begin(), a.end());
}

// Compresses `data` through a DeflateStream in writes of `piece` bytes (0: one write) and
// releases the stream, which ends the zlib stream.
Bytes deflateBytes(const Bytes& data, size_t piece = 0) {
  AutoPtr<MemoryStorage> sink = MemoryStorage::create();
  {
    // The block ends before the sink is read, because releasing the stream writes the final block
    // and checksum.
    AutoPtr<DeflateStream> deflate = DeflateStream::create(sink.get());
    // A piece of 0 means one write of everything; the piece stays at least 1 so the loop step is
    // never zero, and for empty data the loop does not run and only the release produces the
    // stream.
    if (piece == 0) piece = data.size() ? data.size() : 1;
    for (size_t at = 0; at < data.size(); at += piece) {
      // The last write takes what is left, e.g. 5000 bytes in pieces of 777 end with 5000 - 6 *
      // 777 = 338.
      deflate->writeBytes(data.data() + at, std::min(piece, data.size() - at));
    }
  }
  return storageBytes(sink.get());
}

// Reads an InflateStream over `code` to its end in reads of `piece` bytes.
Bytes inflateBytes(const Bytes& code, size_t piece = 4096) {
  AutoPtr<MemoryStorage> source = MemoryStorage::create(code.data(), code.size());
  AutoPtr<InflateStream> inflate = InflateStream::create(source.get());
  Bytes out;
  std::vector<uint8_t> buf(piece);
  // isEof turns true only once the stream's end was read; before that a read without the read-all
  // flag may return fewer than piece bytes, so only n bytes are appended.
  while (!inflate->isEof()) {
    const size_t n = inflate->readBytes(buf.data(), piece, false);
    out.insert(out.end(), buf.begin(), buf.begin() + long(n));
  }
  return out;
}

using orv_test::failureOf;

// Runs a perl one-liner of Compress::Zlib over `input` and returns its standard output; a missing
// perl or module, or a failed script, fails the test.
Bytes perlFilter(const std::string& script, const Bytes& input) {
  // Gives back no bytes when perl is missing, as on every failure below.
  if (!orv_test::requireTool("perl")) return {};
  std::string out;
  // Loading the module with a trivial program tells a missing module apart from a failing script.
  if (orv_test::runStatus("perl -MCompress::Zlib -e 1", &out) != 0) {
    ADD_FAILURE() << "perl's Compress::Zlib module is missing (scripts/test installs perl): " << out;
    return {};
  }
  orv_test::TempDir dir;
  const std::string in = dir.path() + "/in.bin";
  const std::string outName = dir.path() + "/out.bin";
  // The input goes through a file, so its binary bytes need no escaping in the command line.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), long(input.size()));
  // binmode stops perl from translating bytes, local $/ makes <STDIN> read the whole input at
  // once, and an empty file gives undef, replaced by the empty string so the script always sees a
  // defined $in.
  const std::string command = "perl -MCompress::Zlib -e " + orv_test::shellQuote(
      "binmode STDIN; binmode STDOUT; local $/; my $in = <STDIN>; $in = q() unless defined $in; " + script) +
      " < " + orv_test::shellQuote(in) + " > " + orv_test::shellQuote(outName);
  if (orv_test::runStatus(command, &out) != 0) {
    ADD_FAILURE() << "perl failed: " << command << "\n" << out;
    return {};
  }
  std::ifstream file(outName, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// uncompress gives undef unless the input is one complete zlib stream; die turns that into a
// nonzero exit, which perlFilter reports as a failure.
constexpr const char* kPerlUncompress = "my $r = uncompress($in); defined $r or die qq(not a whole zlib stream\\n); print $r;";
// compress writes a complete zlib stream, header and checksum included.
constexpr const char* kPerlCompress = "print compress($in);";
// Inflates a stream that has no end yet (a sync-flushed prefix): all the output zlib can give.
constexpr const char* kPerlInflatePrefix =
    "my ($i, $s) = inflateInit(); my ($r, $st) = $i->inflate($in); "
    "$st == Z_OK or $st == Z_STREAM_END or die qq(inflate: $st\\n); print $r;";

TEST(ZStream, RoundTripsInAnyPieces) {
  struct Case {
    const char* name;
    Bytes data;
    size_t writePiece;
    size_t readPiece;
  };
  // Pieces of 1 make every write and read cross internal buffer edges; the noise cases grow when
  // compressed, and on inflate the megabyte of one byte expands each input buffer into many output
  // buffers.
  const Case cases[] = {
      {"text in one write, read at once", textBytes(50000), 0, 50000},
      {"text written byte by byte, read 3 bytes at a time", textBytes(5000), 1, 3},
      {"random bytes (bigger than they were) in 1-byte writes, 3-byte reads", orv_test::noise(3000, 1), 1, 3},
      {"random bytes over many output buffers", orv_test::noise(200000, 2), 0, 1000},
      {"a megabyte of one byte: many output buffers per input buffer", Bytes(1 << 20, 'x'), 0, 1 << 20},
      {"one byte", Bytes{0x42}, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes code = deflateBytes(c.data, c.writePiece);
    EXPECT_EQ(inflateBytes(code, c.readPiece), c.data);
  }
}

TEST(ZStream, PerlInflatesWhatDeflateStreamWrites) {
  const Bytes payloads[] = {textBytes(100000), orv_test::noise(70000, 3), Bytes()};
  for (const Bytes& data : payloads) {
    SCOPED_TRACE(data.size());
    // Writes of 777 bytes do not line up with power-of-two buffer sizes, so they straddle internal
    // buffers.
    const Bytes code = deflateBytes(data, 777);
    // The empty stream too is a complete zlib stream: header, an empty final block, the checksum.
    EXPECT_GE(code.size(), 8u);
    EXPECT_EQ(perlFilter(kPerlUncompress, code), data);
  }
}

TEST(ZStream, InflateStreamReadsWhatPerlCompressed) {
  const Bytes payloads[] = {textBytes(100000), orv_test::noise(70000, 4), Bytes()};
  for (const Bytes& data : payloads) {
    SCOPED_TRACE(data.size());
    const Bytes code = perlFilter(kPerlCompress, data);
    // An empty result means perl failed; even the empty payload compresses to a nonempty stream.
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(inflateBytes(code, 1000), data);
  }
}

TEST(ZStream, FlushBufferLeavesADecodablePrefixAndTheStreamGoesOn) {
  const Bytes first = textBytes(3000);
  const Bytes second = orv_test::noise(5000, 5);
  AutoPtr<MemoryStorage> sink = MemoryStorage::create();
  Bytes prefix;
  {
    AutoPtr<DeflateStream> deflate = DeflateStream::create(sink.get());
    deflate->writeBytes(first.data(), first.size());
    // flushBuffer must push out all pending output, so the sink's bytes decode to everything
    // written so far.
    deflate->flushBuffer();
    // Copied now, before the second write and the release add more bytes to the sink.
    prefix = storageBytes(sink.get());
    deflate->flushBuffer();  // nothing pending: no failure, nothing lost
    deflate->writeBytes(second.data(), second.size());
  }
  // The prefix has no stream end, so uncompress would refuse it; kPerlInflatePrefix takes whatever
  // inflate yields.
  EXPECT_EQ(perlFilter(kPerlInflatePrefix, prefix), first);
  {
    // Our own reader gives everything written before the flush from the prefix alone.
    AutoPtr<MemoryStorage> source = MemoryStorage::create(prefix.data(), prefix.size());
    AutoPtr<InflateStream> inflate = InflateStream::create(source.get());
    Bytes got(first.size());
    EXPECT_EQ(inflate->readBytes(got.data(), got.size(), true), first.size());
    EXPECT_EQ(got, first);
    // The stream end was never read, so isEof stays false.
    EXPECT_FALSE(inflate->isEof());
  }
  Bytes whole = first;
  whole.insert(whole.end(), second.begin(), second.end());
  // After the release the whole sink is one complete stream holding both parts in order.
  EXPECT_EQ(perlFilter(kPerlUncompress, storageBytes(sink.get())), whole);
}

TEST(ZStream, ReadingPastTheEnd) {
  const Bytes data = textBytes(1000);
  const Bytes code = deflateBytes(data);
  // Ten bytes more than the content, so the full-size reads below ask past the end.
  Bytes buf(data.size() + 10);
  {
    SCOPED_TRACE("with the read-all flag: errEOF");
    AutoPtr<MemoryStorage> source = MemoryStorage::create(code.data(), code.size());
    AutoPtr<InflateStream> inflate = InflateStream::create(source.get());
    // With the read-all flag a short content is an error, errEOF, rather than a short count.
    const auto failure = failureOf([&] { inflate->readBytes(buf.data(), buf.size(), true); });
    EXPECT_EQ(failure.first, errEOF) << failure.second;
    EXPECT_TRUE(inflate->isEof());
    EXPECT_EQ(failureOf([&] { inflate->readBytes(buf.data(), 1, true); }).first, errEOF);
    // A zero-byte read returns 0 without failing, even at the end.
    EXPECT_EQ(inflate->readBytes(buf.data(), 0, true), 0u);
  }
  {
    SCOPED_TRACE("without it: the short count, then the end");
    AutoPtr<MemoryStorage> source = MemoryStorage::create(code.data(), code.size());
    AutoPtr<InflateStream> inflate = InflateStream::create(source.get());
    EXPECT_FALSE(inflate->isEof());
    // Without the flag the whole content comes back as a short count, and the end is already seen.
    EXPECT_EQ(inflate->readBytes(buf.data(), buf.size(), false), data.size());
    EXPECT_TRUE(inflate->isEof());
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + long(data.size())), data);
    EXPECT_EQ(inflate->readBytes(buf.data(), buf.size(), false), 0u);
  }
  {
    SCOPED_TRACE("exactly the whole content with the read-all flag");
    AutoPtr<MemoryStorage> source = MemoryStorage::create(code.data(), code.size());
    AutoPtr<InflateStream> inflate = InflateStream::create(source.get());
    // Asking for exactly the content does not raise errEOF.
    EXPECT_EQ(inflate->readBytes(buf.data(), data.size(), true), data.size());
  }
}

TEST(ZStream, DamagedOrTruncatedInputGivesAClearError) {
  const Bytes code = deflateBytes(orv_test::noise(20000, 6));
  struct Case {
    const char* name;
    Bytes input;
    const char* text;
  };
  // cut keeps the first n bytes of the stream.
  auto cut = [&](size_t n) { return Bytes(code.begin(), code.begin() + long(n)); };
  // XOR with 0x5A changes the byte whatever its value.
  auto flipped = [&](size_t at) {
    Bytes b = code;
    b[at] ^= 0x5A;
    return b;
  };
  // A cut anywhere, even one byte short of the checksum, reports the source ending; damage at byte
  // 0 breaks the header's own check, damage at the last byte the Adler-32 check, and bytes of 0xFF
  // fail the header check.
  const Case cases[] = {
      {"an empty source", Bytes(), "the source ended before the end of the zlib stream"},
      {"cut after the header", cut(2), "the source ended before the end of the zlib stream"},
      {"cut in the middle", cut(code.size() / 2), "the source ended before the end of the zlib stream"},
      {"the last checksum byte missing", cut(code.size() - 1), "the source ended before the end of the zlib stream"},
      {"a damaged header", flipped(0), "incorrect header check"},
      {"a damaged checksum", flipped(code.size() - 1), "incorrect data check"},
      {"not zlib at all", Bytes(100, 0xFF), "incorrect header check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto failure = failureOf([&] { inflateBytes(c.input); });
    // Every failure is errOperationFailed, with a zlib( prefix and zlib's own text in the message.
    EXPECT_EQ(failure.first, errOperationFailed);
    EXPECT_NE(failure.second.find("zlib("), std::string::npos) << failure.second;
    EXPECT_NE(failure.second.find(c.text), std::string::npos) << failure.second;
  }
  // Damage inside the compressed blocks is found by zlib itself or, at the latest, by the checksum.
  for (size_t at : {code.size() / 3, code.size() / 2}) {
    // Where zlib notices depends on the byte, so only the code is checked.
    const auto failure = failureOf([&] { inflateBytes(flipped(at)); });
    EXPECT_EQ(failure.first, errOperationFailed) << "byte " << at;
  }
}

TEST(ZStream, ASourceThatGivesNothingEndsTheReadInsteadOfSpinning) {
  AutoPtr<OrvTest::StalledStream> stalled(new OrvTest::StalledStream());
  AutoPtr<InflateStream> inflate = InflateStream::create(stalled.get());
  uint8_t buf[16];
  // The second attempt shows a further read fails the same way instead of waiting or returning 0.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto failure = failureOf([&] { inflate->readBytes(buf, sizeof buf, false); });
    EXPECT_EQ(failure.first, errOperationFailed);
    EXPECT_NE(failure.second.find("the source ended"), std::string::npos) << failure.second;
  }
}

TEST(ZStream, AFailedSinkWriteBreaksTheStreamAndReleasingItDoesNotThrow) {
  const Bytes data = orv_test::noise(10000, 7);  // incompressible: the sink is written during the write
  AutoPtr<OrvTest::FailingStorage> sink(new OrvTest::FailingStorage());
  {
    AutoPtr<DeflateStream> deflate = DeflateStream::create(sink.get());
    // The first failing sink write surfaces as errWriteFailed from writeBytes.
    EXPECT_EQ(failureOf([&] { deflate->writeBytes(data.data(), data.size()); }).first, errWriteFailed);
    // Sink write count after the failure, to show that later calls do not touch the sink.
    const int writes = sink->writes;
    // Bytes zlib gave out are lost: the stream refuses to go on rather than write a broken stream.
    for (auto op : {+[](DeflateStream* d) { d->writeBytes("x", 1); }, +[](DeflateStream* d) { d->flushBuffer(); },
                    +[](DeflateStream* d) { d->finish(); }}) {
      // The unary + turns each capture-less lambda into a plain function pointer so one
      // initializer list can hold all three.
      const auto failure = failureOf([&] { op(deflate.get()); });
      EXPECT_EQ(failure.first, errOperationFailed);
      EXPECT_NE(failure.second.find("failed before"), std::string::npos) << failure.second;
    }
    EXPECT_EQ(sink->writes, writes);
  }
  {
    SCOPED_TRACE("the final flush fails while the stream is released");
    // A fresh stream over the same failing sink; its release still writes the stream end.
    AutoPtr<DeflateStream> deflate = DeflateStream::create(sink.get());  // nothing written yet
    const int writes = sink->writes;
    // assign(nullptr) releases the stream; the final write fails in the sink, but the release does
    // not let the failure escape.
    EXPECT_NO_THROW(deflate.assign(nullptr));
    // The count grew, so the release did try the sink.
    EXPECT_GT(sink->writes, writes);
  }
  {
    SCOPED_TRACE("finish reports the same failure to a caller that asks");
    AutoPtr<DeflateStream> deflate = DeflateStream::create(sink.get());
    EXPECT_EQ(failureOf([&] { deflate->finish(); }).first, errWriteFailed);
  }
}

TEST(ZStream, FinishEndsTheStreamOnce) {
  const Bytes data = textBytes(2000);
  AutoPtr<MemoryStorage> sink = MemoryStorage::create();
  {
    AutoPtr<DeflateStream> deflate = DeflateStream::create(sink.get());
    deflate->writeBytes(data.data(), data.size());
    deflate->finish();
    // Size after the first finish; the second finish must add nothing.
    const uint64_t size = sink->getSize();
    deflate->finish();
    EXPECT_EQ(sink->getSize(), size);
    // After finish, writes and flushes are refused with errOperationFailed.
    EXPECT_EQ(failureOf([&] { deflate->writeBytes("x", 1); }).first, errOperationFailed);
    EXPECT_EQ(failureOf([&] { deflate->flushBuffer(); }).first, errOperationFailed);
    // finish writes the same bytes as releasing the stream does in deflateBytes.
    EXPECT_EQ(storageBytes(sink.get()), deflateBytes(data));
  }
  EXPECT_EQ(inflateBytes(storageBytes(sink.get())), data);
}

TEST(ZStream, InterfaceEdges) {
  // A null source or sink is refused at creation with errInvalidParam.
  EXPECT_EQ(failureOf([] { DeflateStream::create(nullptr); }).first, errInvalidParam);
  EXPECT_EQ(failureOf([] { InflateStream::create(nullptr); }).first, errInvalidParam);

  AutoPtr<MemoryStorage> storage = MemoryStorage::create();
  AutoPtr<DeflateStream> deflate = DeflateStream::create(storage.get());
  uint8_t b[4];
  // A deflate stream only writes; reading is refused.
  EXPECT_EQ(failureOf([&] { deflate->readBytes(b, sizeof b, false); }).first, errNotImplemented);
  EXPECT_FALSE(deflate->isEof());
  // A zero-length write with a null pointer is accepted without failing.
  deflate->writeBytes(nullptr, 0);
  // rfind at position 0 checks a prefix: the name starts with this text and carries more after it.
  EXPECT_EQ(std::string(deflate->getName().c_str()).rfind("zlib deflate stream (", 0), 0u);

  const Bytes code = deflateBytes(Bytes());
  AutoPtr<MemoryStorage> source = MemoryStorage::create(code.data(), code.size());
  AutoPtr<InflateStream> inflate = InflateStream::create(source.get());
  EXPECT_EQ(failureOf([&] { inflate->writeBytes(b, 1); }).first, errNotImplemented);
  EXPECT_EQ(failureOf([&] { inflate->flushBuffer(); }).first, errNotImplemented);
  const std::string name = inflate->getName().c_str();
  char expected[64];
  snprintf(expected, sizeof expected, "zlib inflate stream (%llxh)",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(static_cast<InflateStream*>(inflate.get()))));
  EXPECT_EQ(name, expected);
  // The empty stream gives no bytes and then reports its end.
  EXPECT_EQ(inflate->readBytes(b, sizeof b, false), 0u);
  EXPECT_TRUE(inflate->isEof());
}

TEST(ZStream, CopiesThroughWriteFrom) {
  const Bytes data = textBytes(30000);
  AutoPtr<MemoryStorage> plain = MemoryStorage::create(data.data(), data.size());
  AutoPtr<MemoryStorage> code = MemoryStorage::create();
  {
    AutoPtr<DeflateStream> deflate = DeflateStream::create(code.get());
    // writeFrom copies the whole plain storage in steps of 4096 bytes and returns the count
    // copied.
    EXPECT_EQ(deflate->writeFrom(plain.get(), 4096, nullptr, nullptr), data.size());
  }
  // Rewinds so the inflate stream starts at the compressed data's first byte.
  code->setPos(0);
  AutoPtr<InflateStream> inflate = InflateStream::create(code.get());
  AutoPtr<MemoryStorage> back = MemoryStorage::create();
  // The copy runs to the inflate stream's end, giving back every original byte.
  EXPECT_EQ(back->writeFrom(inflate.get(), 1000, nullptr, nullptr), data.size());
  EXPECT_EQ(storageBytes(back.get()), data);
}

}  // namespace
