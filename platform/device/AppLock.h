// AppLock: one app per device root. The app takes an exclusive lock (flock)
// on <root>/brookmesh.lock and holds it for its whole life; the lock ends
// with the process however it ends, so a crashed app leaves none behind.
#pragma once

#include <string>

namespace platform {

class AppLock {
 public:
  enum class Result { Acquired, HeldByAnother, Failed };

  // Takes the lock of the current device root for the rest of the process.
  // Never waits: HeldByAnother when another process holds it, Failed (with
  // `error` filled) when the lock file cannot be made or locked.
  static Result acquire(std::string* error);
  static std::string path();
};

}  // namespace platform
