// Helpers of the BZZ tests.
#include "bzz_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "blocksortcoder/bzz.h"

using namespace Orvane;

Bytes bzzCompress(const Bytes& data, size_t piece) {
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  AutoPtr<DjVu::DeflateStream> deflate = DjVu::DeflateStream::create(out.get());
  // A piece size of 0 means one write of the whole input. For empty data the step is 1, not 0. The
  // loop does not run, and only flushBuffer writes the end of the stream.
  const size_t step = piece ? piece : (data.empty() ? 1 : data.size());
  for (size_t i = 0; i < data.size(); i += step) {
    // The last piece is shortened to what remains. For example, 250000 bytes in pieces of 100000
    // are written as 100000, 100000 and 50000.
    deflate->writeBytes(data.data() + i, std::min(step, data.size() - i));
  }
  // Completes the stream, so the storage array holds the whole stream before it is copied out.
  deflate->flushBuffer();
  const ByteArray& a = out->getArray();
  return Bytes(a.begin(), a.end());
}

// Never asks for more than cap - total, so no more than cap bytes are decoded. It stops early when
// a read returns 0.
size_t bzzDecompressCapped(const Bytes& code, size_t cap) {
  AutoPtr<MemoryStorage> in = MemoryStorage::create(code.data(), code.size());
  AutoPtr<DjVu::InflateStream> inflate = DjVu::InflateStream::create(in.get());
  uint8_t buf[65536];
  size_t total = 0;
  while (total < cap) {
    const size_t n = inflate->readBytes(buf, std::min(sizeof(buf), cap - total), false);
    if (n == 0) break;
    total += n;
  }
  return total;
}

Bytes bzzDecompress(const Bytes& code) {
  AutoPtr<MemoryStorage> in = MemoryStorage::create(code.data(), code.size());
  AutoPtr<DjVu::InflateStream> inflate = DjVu::InflateStream::create(in.get());
  Bytes out;
  uint8_t buf[65536];
  size_t n;
  while ((n = inflate->readBytes(buf, sizeof(buf), false)) > 0) out.insert(out.end(), buf, buf + n);
  // A read of 0 bytes without the end flag means decoding stopped before the stream's end mark.
  // That is turned into an error, so callers never get a silently short result.
  if (!inflate->isEof()) throw std::runtime_error("no end flag after the last byte");
  return out;
}

Bytes textBytes(size_t n, uint32_t seed) {
  // Words are drawn with a seeded mt19937, so equal (n, seed) give equal text. The last word is
  // cut to reach exactly n bytes.
  static const char* const kWords[] = {"the ", "page ", "encoder ", "writes ", "a ", "mask ", "layer ", "and ",
                                       "background ", "of ", "DjVu ", "document, ", "chunk ", "INFO.\n", "with "};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(n + 16);
  while (out.size() < n) {
    const char* w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    while (*w && out.size() < n) out.push_back(uint8_t(*w++));
  }
  return out;
}

Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = uint8_t(rng());
  return out;
}

// Each step appends the previous word to the current one: a, ab, aba, abaab, abaababa… The result
// is then cut to n bytes.
Bytes fibonacciWord(size_t n) {
  Bytes a{'a'}, b{'a', 'b'};
  while (b.size() < n) {
    Bytes c = b;
    c.insert(c.end(), a.begin(), a.end());
    a.swap(b);
    b.swap(c);
  }
  b.resize(n);
  return b;
}

Bytes periodic(size_t n, const std::string& period) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(period[i % period.size()]);
  return out;
}

void writeFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  // Checking the stream after the write catches both a file that could not be opened and a failed
  // write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // The extra parentheses keep the first iterator from being parsed as a function declaration.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// std::system returns a platform-dependent status. Callers only compare it with 0.
int run(const std::string& command) { return std::system(command.c_str()); }
