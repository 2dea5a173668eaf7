// FailingOpen: makes opens of one path fail with a chosen error while it
// lives, for tests of what the code does with a file it cannot open. The
// test binary itself defines open() and open64(), so every call in the
// process (the project's libraries included) passes through this layer;
// calls for other paths go on to the C library unchanged.
#pragma once

#include <string>

namespace testsupport {

class FailingOpen {
 public:
  // The next `count` opens of `path` fail with `error`; a negative count
  // makes every open fail until the object is destroyed.
  FailingOpen(std::string path, int error, int count);
  ~FailingOpen();
  FailingOpen(const FailingOpen&) = delete;
  FailingOpen& operator=(const FailingOpen&) = delete;

  // How many opens have failed so far.
  int failures() const;
};

}  // namespace testsupport
