// Fuzz target: reads arbitrary bytes as an uncompressed NAVM payload or, after a leading 'Z', as
// the BZZ payload of a "NAVM" chunk (apart, so that slow BZZ inputs do not crowd out the rest).
// Failures must be Orvane::Exception. A tree that was read must be written again without failure
// (the reader accepts nothing the writer refuses) and read back unchanged.
#include <cstdint>
#include <cstdlib>

#include "bookmark/bookmark.h"
#include "orv_error.h"
#include "orv_stream.h"

using namespace Orvane;
using namespace Orvane::DjVu;

namespace {

// First byte of an input that holds a BZZ-compressed payload.
constexpr uint8_t kCompressedMark = 'Z';
// Growth unit of the fuzzer's own arrays: a memory storage's default of 512 KiB costs more than a
// small input's whole run under the sanitizers.
constexpr uint32_t kSmallGrowth = 4096;

bool sameTree(Bookmark* a, Bookmark* b) {
  if (a->getTitle() != b->getTitle() || a->getLink() != b->getLink()) return false;
  if (a->getTitle().getLength() != b->getTitle().getLength() || a->getLink().getLength() != b->getLink().getLength()) {
    return false;
  }
  BookmarkArray& ca = a->getChildren();
  BookmarkArray& cb = b->getChildren();
  if (ca.getSize() != cb.getSize()) return false;
  for (uint32_t i = 0; i < ca.getSize(); ++i) {
    if (!sameTree(ca[i].get(), cb[i].get())) return false;
  }
  return true;
}

// Writes `root` and reads it back; aborts when either fails or the tree changes.
void checkRoundTrip(Bookmark* root) {
  AutoPtr<MemoryStorage> encoded = MemoryStorage::create();
  encoded->setAllocationUnit(kSmallGrowth);
  AutoPtr<Bookmark> back;
  try {
    root->encode(encoded.get());
    encoded->setPos(0);
    back = Bookmark::decode(encoded.get());
  } catch (const Exception&) {
    std::abort();
  }
  if (!sameTree(root, back.get())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool compressed = size > 0 && data[0] == kCompressedMark;
  if (compressed) {
    ++data;
    --size;
  }
  ByteArray bytes(0, 0, nullptr, kSmallGrowth);
  bytes.add(data, uint32_t(size));
  AutoPtr<MemoryStorage> input = MemoryStorage::createReadOnly(bytes);
  try {
    AutoPtr<Bookmark> root;
    if (compressed) {
      AutoPtr<Chunk> navm = Chunk::createFromStream(String(Utf8Str("NAVM")), input.get());
      root = Bookmark::createFromNAVM(navm.get());
    } else {
      root = Bookmark::decode(input.get());
    }
    checkRoundTrip(root.get());
  } catch (const Exception&) {
  }
  return 0;
}
