// fetch_resource [--ca FILE] [--block N] [--shuffle SEED] NAME OUT: copies the storage that the
// resource broker opens for NAME into OUT. With --ca, http and https names go through a manager
// that trusts the CA in FILE; --block sets the block size of a remote storage; --shuffle first
// reads seeded random pieces. OUT is written aside and takes its new content only when the copy is
// whole: on a failure its text goes to standard error, no OUT of this run is left (an OUT that was
// there stays as it was) and the exit status is 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "orv_cachedstorage.h"
#include "orv_diskstorage.h"
#include "orv_error.h"
#include "orv_http.h"
#include "orv_resourcebroker.h"

using namespace Orvane;

namespace {

// Pieces read by --shuffle, and the largest of them.
constexpr int kShufflePieces = 64;
constexpr size_t kMaxShufflePiece = 100000;
constexpr size_t kCopyBlock = size_t(1) << 20;

bool isHttp(const char* name) { return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0; }

void shuffleReads(Storage* s, unsigned long seed) {
  std::vector<uint8_t> buffer(kMaxShufflePiece);
  // The first read tells a remote storage its size.
  s->setPos(0);
  s->readBytes(buffer.data(), 1, false);
  const uint64_t size = s->getSize();
  if (size == 0 || size == kSizeUndetermined) return;
  std::mt19937_64 random(seed);
  for (int i = 0; i < kShufflePieces; ++i) {
    s->setPos(random() % size);
    s->readBytes(buffer.data(), size_t(random() % kMaxShufflePiece), false);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* ca = nullptr;
  long block = 0;
  bool shuffle = false;
  unsigned long seed = 0;
  int i = 1;
  for (; i + 2 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    if (std::strcmp(argv[i], "--ca") == 0) {
      ca = argv[i + 1];
    } else if (std::strcmp(argv[i], "--block") == 0) {
      block = std::atol(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--shuffle") == 0) {
      shuffle = true;
      seed = std::strtoul(argv[i + 1], nullptr, 10);
    } else {
      break;
    }
  }
  if (i + 2 != argc) {
    std::fprintf(stderr, "usage: fetch_resource [--ca FILE] [--block N] [--shuffle SEED] NAME OUT\n");
    return 2;
  }
  const char* name = argv[i];
  const char* out = argv[i + 1];
  try {
    AutoPtr<Storage> source;
    if (ca && isHttp(name)) {
      HttpManagerOptions options;
      options.caFile = String(ca);
      AutoPtr<HttpManager> manager = HttpManager::create(String(), options);
      source = manager->createStorage(String(name), 0, nullptr, nullptr).get();
    } else {
      source = ResourceBroker::getInstance()->locateFile(String(name));
    }
    if (auto* remote = dynamic_cast<AdvCachedStorage*>(source.get())) {
      if (block > 0) remote->setBlockSize(uint32_t(block));
    }
    if (shuffle) shuffleReads(source.get(), seed);
    source->setPos(0);
    AutoPtr<DiskStorageWithRollback> target =
        DiskStorageWithRollback::create(String(out), kAccessWrite, kCreateAlways);
    target->writeFrom(source.get(), kCopyBlock, nullptr, nullptr);
    target->commit();
    return 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s", e.what());
    return 1;
  }
}
