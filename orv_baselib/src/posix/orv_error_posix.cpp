// The system calls of the error module: the debug file's append, standard error, the process id
// and the system's name.
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

#include "orv_posix.h"
#include "orv_string.h"

namespace _Orv_Internal_NS_ {

void appendRecord(const char* path, const char* bytes, size_t size) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t w;
  do {
    w = write(fd, bytes, size);
  } while (w < 0 && errno == EINTR);
  close(fd);
}

void writeStandardError(const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t w = write(STDERR_FILENO, bytes, size);
    if (w <= 0) break;
    bytes += w;
    size -= size_t(w);
  }
}

uint32_t getProcessId() { return uint32_t(getpid()); }

void getSystemAndMachine(Orvane::String& system, Orvane::String& machine) {
  struct utsname u;
  if (uname(&u) != 0) return;
  system = Orvane::Utf8Str(u.sysname);
  machine = Orvane::Utf8Str(u.machine);
}

}  // namespace _Orv_Internal_NS_
