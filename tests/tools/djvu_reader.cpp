// A small reader of single-page and bundled DjVu files into a chunk tree.
#include "djvu_reader.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "blocksortcoder/bzz.h"
#include "orv_error.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::ChunkCollection;
using Orvane::DjVu::ChunkRedirector;

namespace orv_test {

namespace {

// Source name that every exception thrown by the reader carries.
constexpr const char* kReader = "orv_test::readDjVuFile";

// Holds the whole file in bytes_ and parses chunks by offset into it; shared_ is filled by
// nameComponents and then read by resolveIncludes.
class Reader {
 public:
  explicit Reader(const std::string& path) : path_(path) {}

  // The order matters: resolveIncludes looks names up in shared_, which only nameComponents fills.
  // So a single-page file has an empty map, and any INCL in it fails as unknown.
  AutoPtr<Chunk> read() {
    readFile();
    // 16 bytes is the least a file can be: 4 bytes of "AT&T", the 4-byte FORM id, a 4-byte size
    // and a 4-byte form id. Parsing starts at offset 4, after "AT&T".
    if (bytes_.size() < 16 || std::memcmp(bytes_.data(), "AT&TFORM", 8) != 0) fail("not a DjVu file");
    size_t end = 0;
    AutoPtr<Chunk> root = readChunk(4, bytes_.size(), &end);
    if (root->getId() == String(Utf8Str("DJVM"))) nameComponents(root.get());
    resolveIncludes(root.get());
    return root;
  }

 private:
  // Prefixes the path so the message names the file.
  [[noreturn]] void fail(const std::string& why) {
    ORV_THROW(kReader, Orvane::errDataBroken, String::format("%s: %s", path_.c_str(), why.c_str()));
  }

  // Reads the file in 64 KiB blocks, appending each to bytes_; a file that cannot be opened throws
  // errOpenFailed.
  void readFile() {
    FILE* f = std::fopen(path_.c_str(), "rb");
    if (!f) ORV_THROW(kReader, Orvane::errOpenFailed, String::format("%s: cannot open", path_.c_str()));
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes_.insert(bytes_.end(), buf, buf + n);
    std::fclose(f);
  }

  // Big-endian: the bytes 00 00 01 02 give 258. The caller must have checked that at + 4 is within
  // bytes_.
  uint32_t be32(size_t at) const {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes_.data() + at);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }

  // The chunk whose header is at `at` (below `limit`); *next is the position after it.
  AutoPtr<Chunk> readChunk(size_t at, size_t limit, size_t* next) {
    // A header is a 4-byte id plus a 4-byte size.
    if (at + 8 > limit) fail("a chunk header runs past its FORM");
    const std::string id = bytes_.substr(at, 4);
    // Held in 64 bits so start + size does not wrap even where size_t is 32 bits.
    const uint64_t size = be32(at + 4);
    const size_t start = at + 8;
    if (start + size > limit) fail("chunk " + id + " runs past its FORM");
    *next = start + size_t(size);
    if (id != "FORM") {
      AutoPtr<Orvane::MemoryStorage> payload = Orvane::MemoryStorage::create(bytes_.data() + start, size_t(size));
      return Chunk::createFromStream(String(Utf8Str(id.c_str())), payload.get());
    }
    // A FORM's payload opens with its own 4-byte id, such as DJVU, DJVM or DJVI, which names the
    // collection.
    if (size < 4) fail("a FORM without id");
    AutoPtr<ChunkCollection> form = ChunkCollection::create(String(Utf8Str(bytes_.substr(start, 4).c_str())));
    size_t pos = start + 4;
    while (pos < *next) {
      size_t after = 0;
      form->getChildren().add(readChunk(pos, *next, &after));
      // An odd end is padded by one byte: a child ending at 13 makes the next one start at 14.
      pos = after + (after & 1);  // chunks start at even positions
    }
    return AutoPtr<Chunk>(form.get());
  }

  // Names the components by the ids of the directory (its first child) and drops the directory.
  void nameComponents(Chunk* djvm) {
    Orvane::DjVu::ChunkArray& children = djvm->getChildren();
    if (children.isEmpty() || children[0]->getId() != String(Utf8Str("DIRM"))) fail("no DIRM");
    Orvane::DjVu::Data* dirm = children[0]->getData();
    const uint8_t* d = dirm->getBuffer();
    const uint32_t n = dirm->getSize();
    // The high bit of the first byte marks a bundled directory; anything else is refused.
    if (n < 3 || !(d[0] & 0x80)) fail("not a bundled document");
    // The component count is a 16-bit big-endian number in bytes 1 and 2.
    const uint32_t count = uint32_t(d[1]) << 8 | d[2];
    // The count is followed by 4-byte offsets, and the rest is BZZ-compressed. With 2 components
    // the compressed part starts at 11, and in the inflated table the ids start at 8.
    const uint32_t offsets = 3 + 4 * count;
    if (n < offsets) fail("DIRM too short");
    AutoPtr<Orvane::MemoryStorage> packed = Orvane::MemoryStorage::create(d + offsets, n - offsets);
    AutoPtr<Orvane::DjVu::InflateStream> bzz = Orvane::DjVu::InflateStream::create(packed.get());
    std::string table;
    char buf[4096];
    size_t got;
    while ((got = bzz->readBytes(buf, sizeof buf, false)) > 0) table.append(buf, got);
    // Sizes (3 bytes each), flags (1 byte each), then the NUL-terminated ids.
    size_t pos = 4 * size_t(count);
    std::vector<std::string> ids;
    for (uint32_t i = 0; i < count; ++i) {
      // Every id must end in a NUL; a table that stops early throws.
      const size_t nul = table.find('\0', pos);
      if (nul == std::string::npos) fail("DIRM ids cut short");
      ids.push_back(table.substr(pos, nul - pos));
      pos = nul + 1;
    }
    // Once the DIRM is dropped, children are the components plus leaf chunks. Leaves carry no DIRM
    // id and are skipped below, so the ids pair with the collections in order.
    children.remove(0);
    uint32_t component = 0;
    for (const AutoPtr<Chunk>& child : children) {
      if (!child->isCollection()) continue;
      if (component >= count) fail("more components than DIRM ids");
      const String name(Utf8Str(ids[component].c_str()), int32_t(ids[component].size()));
      dynamic_cast<Orvane::DjVu::Nameable*>(child.get())->setName(name);
      if (child->getId() == String(Utf8Str("DJVI"))) {
        if (child->getChildren().getSize() != 1) fail("a shared component of more than one chunk");
        // Each shared component maps its id to its single child, which the redirectors will point
        // to.
        shared_[ids[component]] = child->getChildren()[0];
      }
      ++component;
    }
    // The number of components must equal the number of ids exactly.
    if (component != count) fail("fewer components than DIRM ids");
  }

  // Every INCL below `chunk` becomes a redirector named by the include.
  void resolveIncludes(Chunk* chunk) {
    Orvane::DjVu::ChunkArray& children = chunk->getChildren();
    // Replacing a child keeps the size the same, so the index stays valid.
    for (uint32_t i = 0; i < children.getSize(); ++i) {
      Chunk* child = children[i].get();
      if (child->isCollection()) {
        resolveIncludes(child);
        continue;
      }
      if (child->getId() != String(Utf8Str("INCL"))) continue;
      Orvane::DjVu::Data* data = child->getData();
      // The whole INCL payload is the name, with no trimming.
      const std::string name(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      const auto it = shared_.find(name);
      if (it == shared_.end()) fail("INCL of an unknown component " + name);
      AutoPtr<ChunkRedirector> redirector = ChunkRedirector::create(it->second.get());
      redirector->setIncludeName(String(Utf8Str(name.c_str()), int32_t(name.size())));
      children[i] = AutoPtr<Chunk>(redirector.get());
    }
  }

  std::string path_;
  std::string bytes_;
  std::map<std::string, AutoPtr<Chunk>> shared_;
};

}  // namespace

// Builds a fresh Reader for each call, so no state is kept between files.
AutoPtr<Chunk> readDjVuFile(const std::string& path) { return Reader(path).read(); }

}  // namespace orv_test
