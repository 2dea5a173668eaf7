/*
 * Defines mkostemp, syncfs and statvfs with C linkage so that this binary's calls reach them
 * before the C library's. Each one reads the state that the faults:: setters arm, under one shared
 * mutex. It then either fails with the armed errno or passes the call on to the next definition
 * that dlsym(RTLD_NEXT) finds. A zero error or byte count means the call passes through, and
 * clear() sets every value back to zero.
 */
#include "FileFaults.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace faults {

namespace {

std::mutex mutex;
std::string temporaryPart;
int temporaryError = 0;
int syncError = 0;
uint64_t freeBytes = 0;  // 0: statvfs() tells the truth

template <typename Function>
Function next(const char* name) {
  // RTLD_NEXT skips this object and finds the C library's definition, so a wrapper never calls
  // itself.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void failTemporaryFiles(const std::string& part, int error) {
  std::lock_guard<std::mutex> lock(mutex);
  temporaryPart = part;
  temporaryError = error;
}

void failFileSystemSyncs(int error) {
  std::lock_guard<std::mutex> lock(mutex);
  syncError = error;
}

void reportFreeBytes(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  freeBytes = bytes;
}

void clear() {
  std::lock_guard<std::mutex> lock(mutex);
  temporaryPart.clear();
  temporaryError = 0;
  syncError = 0;
  freeBytes = 0;
}

}  // namespace faults

extern "C" int mkostemp(char* name, int flags) {
  {
    std::lock_guard<std::mutex> lock(faults::mutex);
    if (faults::temporaryError != 0 && std::strstr(name, faults::temporaryPart.c_str())) {
      errno = faults::temporaryError;
      return -1;
    }
  }
  // The lookup runs once, on the first call that is not failed, and outside the lock.
  static const auto real = faults::next<int (*)(char*, int)>("mkostemp");
  return real(name, flags);
}

extern "C" int syncfs(int fd) __THROW {
  {
    std::lock_guard<std::mutex> lock(faults::mutex);
    if (faults::syncError != 0) {
      errno = faults::syncError;
      return -1;
    }
  }
  static const auto real = faults::next<int (*)(int)>("syncfs");
  return real(fd);
}

extern "C" int statvfs(const char* path, struct statvfs* info) __THROW {
  static const auto real = faults::next<int (*)(const char*, struct statvfs*)>("statvfs");
  const int result = real(path, info);
  std::lock_guard<std::mutex> lock(faults::mutex);
  // Only f_bavail is rewritten, in blocks of f_frsize: for example, 1 << 40 bytes with an f_frsize
  // of 4096 gives 268435456 blocks.
  if (result == 0 && faults::freeBytes != 0) info->f_bavail = faults::freeBytes / info->f_frsize;
  return result;
}
