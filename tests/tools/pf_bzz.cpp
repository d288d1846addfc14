// pf-bzz -e|-d IN OUT: compresses or decompresses a file with the toolkit's BZZ streams.
#include <cstdio>
#include <cstring>

#include "blocksortcoder/bzz.h"
#include "orv_error.h"

using namespace Orvane;

namespace {

// Bytes moved per read and write.
constexpr size_t kChunk = 65536;

// Appends the whole file to out. It returns false if the file cannot be opened or a read error
// occurs, in which case out may hold part of the file.
bool readFile(const char* path, ByteArray& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[kChunk];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.add(buf, uint32_t(n));
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// An empty result skips fwrite. Success needs both the write and the close to succeed.
bool writeFile(const char* path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

// Exits with 2 on bad usage and 1 on read, coding or write failure.
int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "-e") != 0 && std::strcmp(argv[1], "-d") != 0)) {
    std::fprintf(stderr, "usage: pf-bzz -e|-d IN OUT\n");
    return 2;
  }
  ByteArray input;
  if (!readFile(argv[2], input)) {
    std::fprintf(stderr, "pf-bzz: cannot read %s\n", argv[2]);
    return 1;
  }
  try {
    AutoPtr<MemoryStorage> out = MemoryStorage::create();
    // argv[1] has been checked to be exactly -e or -d, so its second character picks the
    // direction.
    if (argv[1][1] == 'e') {
      AutoPtr<DjVu::DeflateStream> deflate = DjVu::DeflateStream::create(out.get());
      deflate->writeBytes(input.getBuffer(), input.getSize());
      // Called before out is read, so data the stream still holds reaches out.
      deflate->flushBuffer();
    } else {
      AutoPtr<MemoryStorage> in = MemoryStorage::create(input.getBuffer(), input.getSize());
      AutoPtr<DjVu::InflateStream> inflate = DjVu::InflateStream::create(in.get());
      uint8_t buf[kChunk];
      size_t n;
      while ((n = inflate->readBytes(buf, sizeof(buf), false)) > 0) out->writeBytes(buf, n);
    }
    // OUT is opened only here, after coding succeeded, so an exception during coding leaves OUT
    // untouched.
    const ByteArray& bytes = out->getArray();
    if (!writeFile(argv[3], bytes.getBuffer(), bytes.getSize())) {
      std::fprintf(stderr, "pf-bzz: cannot write %s\n", argv[3]);
      return 1;
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "pf-bzz: %s", e.what());
    return 1;
  }
  return 0;
}
