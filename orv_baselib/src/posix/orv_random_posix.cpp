// Random bytes from the kernel.
#include <sys/random.h>

#include <cerrno>

#include "posix/orv_posix.h"

namespace _Orv_Internal_NS_ {

// getrandom may return fewer bytes than asked, e.g. 200 of 512, so the loop advances by what it
// got; EINTR retries.
bool fillRandomBytes(void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = getrandom(p, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace _Orv_Internal_NS_
