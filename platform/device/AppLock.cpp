#include "AppLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/DeviceRoot.h"

namespace platform {

std::string AppLock::path() { return DeviceRoot::path() + "/brookmesh.lock"; }

AppLock::Result AppLock::acquire(std::string* error) {
  const std::string file = path();
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + " " + file + ": " + std::strerror(errno);
    return Result::Failed;
  };
  // Not following a link and not blocking on a FIFO: whatever sits under
  // that name, only a regular file of our own is locked.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot open the lock file");
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return fail("cannot use the lock file");
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int saved = errno;
    ::close(fd);
    errno = saved;
    if (saved == EWOULDBLOCK) return Result::HeldByAnother;
    return fail("cannot lock");
  }
  // Held until the process ends: the descriptor is never closed.
  return Result::Acquired;
}

}  // namespace platform
