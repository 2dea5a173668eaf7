/*
 * Keeps one unpacking's state between BundleCache's staging steps: how far stage() came, the
 * staged version file's path and any error text. apply() reads these, and logFailure() reports
 * them afterwards.
 */
#include "BundleUnpack.h"

#include <utility>

#include "foundation/Log.h"

using platform::Log;

BundleUnpack::BundleUnpack(std::string archivePath)
    : archivePath_(std::move(archivePath)), cacheFolder_(BundleCache::cachePath()) {}

void BundleUnpack::stage(const std::optional<std::string>& versionText) {
  BundleCache::removeStaging();
  staged_ = BundleCache::stage(archivePath_, versionText, &versionFile_, &error_);
}

bool BundleUnpack::apply() {
  // applyStaged() runs only when staging fully succeeded. The staging folder is removed whether or
  // not it ran.
  const bool applied = staged_ == BundleCache::Staged::kStaged && BundleCache::applyStaged(versionFile_, &error_);
  BundleCache::removeStaging();
  return applied;
}

void BundleUnpack::discard() { BundleCache::removeStaging(); }

void BundleUnpack::logFailure() const {
  if (staged_ == BundleCache::Staged::kNotOpened) {
    Log::format("unzip open file failed:%s", archivePath_.c_str());
    return;
  }
  Log::format("unzip file failed:%s to:%s%s%s", archivePath_.c_str(), cacheFolder_.c_str(),
              error_.empty() ? "" : " err:", error_.c_str());
}
