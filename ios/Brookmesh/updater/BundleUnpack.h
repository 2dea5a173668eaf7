// BundleUnpack: one unpacking of a downloaded archive into the cache folder,
// in two steps with a pause between them, in which the updater looks whether
// the update still runs:
//
//   stage()    extract the archive and its version file into the staging
//              folder and flush them; the cache folder does not change
//   apply()    make the staged bundle the waiting one        (update runs)
//   discard()  drop what was staged                          (update stopped)
//
// apply() and discard() leave no staging folder behind. It knows nothing of
// the updater; the steps that change the cache folder are BundleCache's.
#pragma once

#include <optional>
#include <string>

#include "BundleCache.h"

class BundleUnpack {
 public:
  explicit BundleUnpack(std::string archivePath);

  // Removes what an earlier unpacking staged, then stages the archive with
  // `versionText` as its version file (nullopt fails the unpacking).
  void stage(const std::optional<std::string>& versionText);
  // True when the staged bundle now waits, with its assets and version file.
  [[nodiscard]] bool apply();
  void discard();
  // Logs why the unpacking failed, once, after apply() returned false.
  void logFailure() const;

 private:
  std::string archivePath_;
  std::string cacheFolder_;
  BundleCache::Staged staged_ = BundleCache::Staged::kFailed;
  std::string versionFile_;
  std::string error_;
};
