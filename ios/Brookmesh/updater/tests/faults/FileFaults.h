// FileFaults: makes chosen file-system calls of this test binary fail. The
// calls are defined here, in front of the C library's, and pass through to
// it unless a test has armed a failure; only this binary carries them.
#pragma once

#include <cstdint>
#include <string>

namespace faults {

// mkostemp() of a template holding `part` fails with `error`.
void failTemporaryFiles(const std::string& part, int error);
// syncfs() fails with `error`.
void failFileSystemSyncs(int error);
// statvfs() says that `bytes` are free, on every file system.
void reportFreeBytes(uint64_t bytes);
// Every call passes through again.
void clear();

// Disarms on leaving a scope.
struct Armed {
  ~Armed() { clear(); }
};

}  // namespace faults
