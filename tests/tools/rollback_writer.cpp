// rollback_writer PATH N: writes N chunks of 64 KiB of 'x' through a rollback storage (access 2,
// disposition 0), printing "chunk I" after each, then commits and prints "committed". Tests kill
// it at chosen moments and look at what is left.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "orv_storage.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rollback_writer PATH N\n");
    return 2;
  }
  const long chunks = std::strtol(argv[2], nullptr, 10);
  try {
    Orvane::AutoPtr<Orvane::DiskStorageWithRollback> s =
        Orvane::DiskStorageWithRollback::create(Orvane::String(argv[1]), Orvane::kAccessWrite, Orvane::kDispositionDefault);
    const std::vector<char> chunk(64 * 1024, 'x');
    for (long i = 0; i < chunks; ++i) {
      s->writeBytes(chunk.data(), chunk.size());
      std::printf("chunk %ld\n", i);
      std::fflush(stdout);
    }
    s->commit();
    std::printf("committed\n");
    std::fflush(stdout);
  } catch (const Orvane::Exception& e) {
    std::fprintf(stderr, "%s", e.what());
    return 1;
  }
  return 0;
}
