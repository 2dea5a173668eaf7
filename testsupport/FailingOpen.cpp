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

// The call goes on to `real` unless the fault takes it.
int openUnlessFailing(OpenFunction real, const char* path, int flags, va_list arguments) {
  const mode_t mode = modeArgument(flags, arguments);
  if (shouldFail(path)) return -1;
  return real(path, flags, mode);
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
  static const auto real = testsupport::next("open");
  const int fd = testsupport::openUnlessFailing(real, path, flags, arguments);
  va_end(arguments);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  static const auto real = testsupport::next("open64");
  const int fd = testsupport::openUnlessFailing(real, path, flags, arguments);
  va_end(arguments);
  return fd;
}
