#include "AppLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/DeviceRoot.h"

namespace platform {

namespace {

int rootFd = -1;  // held until the process ends

// Takes `fd`'s lock without waiting; on failure closes `fd`.
AppLock::Result lockWithoutWaiting(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return saved == EWOULDBLOCK ? AppLock::Result::HeldByAnother : AppLock::Result::Failed;
  }
  return AppLock::Result::Acquired;
}

}  // namespace

std::string AppLock::path() { return DeviceRoot::path() + "/brookmesh.lock"; }

bool AppLock::rootRemoved() {
  struct stat st;
  return rootFd >= 0 && ::fstat(rootFd, &st) == 0 && st.st_nlink == 0;
}

AppLock::Result AppLock::acquire(std::string* error) {
  const std::string root = DeviceRoot::path();
  int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    if (error) *error = "cannot open the device root " + root + ": " + std::strerror(errno);
    return Result::Failed;
  }
  Result result = lockWithoutWaiting(folder);
  if (result != Result::Acquired) {
    if (result == Result::Failed && error) *error = "cannot lock the device root " + root + ": " + std::strerror(errno);
    return result;
  }
  result = acquireFile(error);
  if (result != Result::Acquired) {
    ::close(folder);
    return result;
  }
  rootFd = folder;
  return Result::Acquired;
}

AppLock::Result AppLock::acquireFile(std::string* error) {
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
  const Result result = lockWithoutWaiting(fd);
  if (result == Result::Failed) return fail("cannot lock");
  // Held until the process ends: the descriptor is never closed.
  return result;
}

}  // namespace platform
