// Counts every sync the process makes: fsync, fdatasync, syncfs and sync.
// The executable's own definitions come before the C library's, so the calls
// of SQLite, the preferences and the updater land here and go on to the
// kernel. Include it in one file of a benchmark binary only.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace bench {
inline std::atomic<long> syncCalls{0};
}

extern "C" int fsync(int fd) {
  ++bench::syncCalls;
  return static_cast<int>(syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
  ++bench::syncCalls;
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}
extern "C" int syncfs(int fd) noexcept {
  ++bench::syncCalls;
  return static_cast<int>(syscall(SYS_syncfs, fd));
}
extern "C" void sync() noexcept {
  ++bench::syncCalls;
  syscall(SYS_sync);
}
