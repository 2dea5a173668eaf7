// AppLock: one app per device root. The app takes an exclusive lock (flock)
// on the root folder itself and on <root>/brookmesh.lock, and holds both for
// its whole life; the locks end with the process however it ends, so a
// crashed app leaves none behind. The folder's lock is the one that counts:
// removing the lock file does not let a second app in, and a folder that is
// in use cannot be swapped for another of the same name unnoticed.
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
  // Whether the root folder the lock was taken on has been removed since.
  static bool rootRemoved();

 private:
  static Result acquireFile(std::string* error);
};

}  // namespace platform
