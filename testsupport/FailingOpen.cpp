// The checks inline open() under _FORTIFY_SOURCE; the definitions below
// need the plain declarations.
#undef _FORTIFY_SOURCE

#include "FailingOpen.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>

namespace testsupport {

namespace {

struct Fault {
  std::mutex mutex;
  std::string path;
  int error = 0;
  int remaining = 0;  // negative: without end
  int failures = 0;
};

Fault& fault() {
  static Fault& f = *new Fault();  // never destroyed: open() runs until exit
  return f;
}

// True (and errno set) when this open is to fail.
bool shouldFail(const char* path) {
  Fault& f = fault();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (f.remaining == 0 || path == nullptr || f.path != path) return false;
  if (f.remaining > 0) f.remaining--;
  f.failures++;
  errno = f.error;
  return true;
}

using OpenFunction = int (*)(const char*, int, ...);

OpenFunction next(const char* name) { return reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, name)); }

mode_t modeArgument(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

FailingOpen::FailingOpen(std::string path, int error, int count) {
  Fault& f = fault();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.path = std::move(path);
  f.error = error;
  f.remaining = count;
  f.failures = 0;
}

FailingOpen::~FailingOpen() {
  Fault& f = fault();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.remaining = 0;
  f.path.clear();
}

int FailingOpen::failures() const {
  Fault& f = fault();
  std::lock_guard<std::mutex> lock(f.mutex);
  return f.failures;
}

}  // namespace testsupport

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = testsupport::modeArgument(flags, arguments);
  va_end(arguments);
  if (testsupport::shouldFail(path)) return -1;
  static const auto real = testsupport::next("open");
  return real(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = testsupport::modeArgument(flags, arguments);
  va_end(arguments);
  if (testsupport::shouldFail(path)) return -1;
  static const auto real = testsupport::next("open64");
  return real(path, flags, mode);
}
