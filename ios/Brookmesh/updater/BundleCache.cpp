#include "BundleCache.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <vector>

#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "foundation/DeviceRoot.h"
#include "foundation/FileTree.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Settings.h"
#include "zip/ZipArchive.h"

using platform::FileTree;
using platform::Log;

namespace {

constexpr const char* kNoVersion = "1.0";
// The unpacking extracts here first and moves the bundle into place only
// once the whole archive is out, so no half-written bundle ever waits.
constexpr const char* kStagingFolderName = ".unpacking";
// The waiting bundle's assets wait beside it, so that the assets of the
// bundle in use never change while it runs; transfer() applies them.
constexpr const char* kWaitingAssetsName = "main.jsbundle.assets";
// Inside the staging folder: the archive's entries, and the version file
// until the bundle waits.
constexpr const char* kArchiveFolderName = "archive";
// The version file waits as a temporary file of Files' form: ".version.tmp-XXXXXX".
constexpr const char* kVersionTemporaryName = "version";

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kDefaultMaxUnpackedBytes = 256 * kMiB;
constexpr int64_t kDefaultMaxEntries = 10000;
// The largest values the unpacking limits may be set to.
constexpr int64_t kMaxEntriesLimit = 1000000;
constexpr int64_t kMaxBytesLimit = 4096 * kMiB;

std::string parentFolder(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

std::string join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Files' flushes, with the error text that the caller logs.
bool flushed(bool ok, const std::string& what, std::string* error) {
  if (!ok) *error = "cannot flush " + what + ": " + std::strerror(errno);
  return ok;
}

bool syncFolder(const std::string& folder, std::string* error) {
  return flushed(platform::Files::syncFolder(folder), folder, error);
}

bool syncFileSystem(const std::string& path, std::string* error) {
  return flushed(platform::Files::syncFileSystem(path), "the file system of " + path, error);
}

platform::ZipArchive::Limits unpackLimits() {
  using platform::Settings;
  platform::ZipArchive::Limits limits;
  limits.maxEntries =
      static_cast<uint64_t>(Settings::positiveInteger("maxBundleEntries", kDefaultMaxEntries, 1, kMaxEntriesLimit));
  limits.maxTotalBytes = static_cast<uint64_t>(
      Settings::positiveInteger("maxBundleUnpackedBytes", kDefaultMaxUnpackedBytes, 1, kMaxBytesLimit));
  limits.minFreeBytes = BundleCache::kMinFreeBytes;
  return limits;
}

// Removes the item, saying so in the log when that fails.
bool removeLogged(const std::string& path) {
  std::string error;
  if (FileTree::removeItem(path, &error)) return true;
  Log::format("delete file failed:%s err:%s", path.c_str(), error.c_str());
  return false;
}

// Removes the item when there is one. A failure is logged, and what stays
// is swept with the other leftovers of an update.
void removeIfThere(const std::string& path) {
  if (FileTree::itemExists(path)) removeLogged(path);
}

// What a killed update leaves in the cache folder: download files,
// extraction folders, copies and version files half made, and assets whose
// bundle never came to wait beside them.
bool isDebris(const std::string& name, bool bundleWaits) {
  return endsWith(name, "_crypt") || endsWith(name, "_decrypt") || name == kStagingFolderName ||
         startsWith(name, "assets.tmp-") || startsWith(name, ".version.tmp-") ||
         (name == kWaitingAssetsName && !bundleWaits);
}

void removeDebrisIn(const std::string& cacheFolder) {
  const bool bundleWaits = FileTree::itemExists(join(cacheFolder, "main.jsbundle"));
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(cacheFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (isDebris(name, bundleWaits)) names.push_back(name);
  }
  for (const std::string& name : names) {
    std::string error;
    if (FileTree::removeItem(join(cacheFolder, name), &error)) {
      Log::format("removed stale update file:%s", name.c_str());
    } else {
      Log::format("remove stale update file failed:%s err:%s", name.c_str(), error.c_str());
    }
  }
}

// Names in the cache folder that belong to the cache: an archive may not
// put anything of its own there.
bool isCacheName(const std::string& name) {
  return name == "index.ios.bundle" || name == "version" || name == kWaitingAssetsName ||
         name == kStagingFolderName || isDebris(name, true);
}

// Extracts the archive into the folder `archiveFolder`, within the limits.
// It is a bundle only with a regular file "main.jsbundle" at its root and,
// when it has assets, an "assets" folder; its other entries may not take a
// name of the cache's.
BundleCache::Staged extractBundle(const std::string& path, const std::string& archiveFolder, std::string* failure) {
  platform::ZipArchive archive;
  if (!archive.open(path)) return BundleCache::Staged::kNotOpened;
  const bool extracted = archive.extractAll(archiveFolder, true, unpackLimits());
  archive.close();
  if (!extracted) return BundleCache::Staged::kFailed;
  if (!FileTree::isPlainFile(join(archiveFolder, "main.jsbundle"))) {
    *failure = "no main.jsbundle file at the archive's root";
    return BundleCache::Staged::kFailed;
  }
  const std::string assets = join(archiveFolder, "assets");
  if (FileTree::itemExists(assets) && !FileTree::isFolder(assets)) {
    *failure = "assets in the archive is not a folder";
    return BundleCache::Staged::kFailed;
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(archiveFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (isCacheName(name)) {
      *failure = "the archive's " + name + " would replace the cache folder's own";
      return BundleCache::Staged::kFailed;
    }
  }
  if (ec) {
    *failure = "cannot list " + archiveFolder + ": " + ec.message();
    return BundleCache::Staged::kFailed;
  }
  return BundleCache::Staged::kStaged;
}

// Writes the update answer into a new file in `staging`, to become the
// version file once the bundle waits. No answer, or one that is no JSON,
// fails the unpacking: a bundle never waits without its version.
bool prepareVersionFile(const std::string& staging, const std::optional<std::string>& text, std::string* versionFile,
                        std::string* error) {
  if (!text) {
    *error = "the update answer cannot be written as JSON";
    return false;
  }
  std::optional<std::string> written = FileTree::writeNewFile(staging, kVersionTemporaryName, *text, error);
  if (!written) return false;
  *versionFile = *written;
  return true;
}

std::string stagingPath() { return join(BundleCache::cachePath(), kStagingFolderName); }

}  // namespace

// ---------------------------------------------------------------------------
// Paths and the version

std::string BundleCache::cachePath() {
  const std::string path = join(platform::Container::cachesPath(), "XQJsCache");
  std::string error;
  if (!FileTree::itemExists(path) && !FileTree::createFolder(path, &error)) {
    Log::format("create folder failed:%s err:%s", path.c_str(), error.c_str());
  }
  // The folder checked at start, even if a link on the way is swapped later.
  return platform::DeviceRoot::pinnedPath(path);
}

std::string BundleCache::downloadPath() { return join(cachePath(), "main.jsbundle"); }

std::string BundleCache::newBundlePath() { return join(parentFolder(downloadPath()), "index.ios.bundle"); }

std::string BundleCache::dependenciesPath() { return join(parentFolder(newBundlePath()), "assets"); }

std::string BundleCache::bundleVersion() {
  const std::string path = join(cachePath(), "version");
  const platform::LocalFile file = platform::Files::readLocal(path);
  if (!file.contents) {
    if (!file.missing) Log::format("version file refused, so there is no version: %s: %s", path.c_str(), file.refusal.c_str());
    return kNoVersion;
  }
  const auto answer = platform::Json::parse(*file.contents);
  if (!answer || !answer->isDictionary()) return kNoVersion;
  const platform::Value& version = (*answer)["fileVersion"];
  return version.isText() ? version.text() : kNoVersion;
}

void BundleCache::writeVersionFile(const std::string& text) {
  const std::string path = join(cachePath(), "version");
  if (!platform::Files::writeAtomically(path, text, true)) {
    Log::format("write file failed:%s err:%s", path.c_str(), std::strerror(errno));
  }
}

bool BundleCache::needToUpgrade() { return FileTree::itemExists(downloadPath()); }

void BundleCache::removeStaleUpdateFiles() { removeDebrisIn(cachePath()); }

// ---------------------------------------------------------------------------
// The bundle in use

// The assets go first, file by file, and the bundle last: until it has
// moved, the bundle still waits, so a kill anywhere in between makes the
// next launch run transfer() again, which finishes the merge; the old
// bundle never runs on half-merged assets. The merge's renames reach the
// disk together, in one flush, before the bundle's rename; a second flush
// makes that rename durable.
std::optional<std::string> BundleCache::transfer(std::optional<size_t> moveLimit) {
  if (!needToUpgrade()) return std::nullopt;
  const std::string waitingBundle = downloadPath();
  const std::string cacheFolder = parentFolder(waitingBundle);
  const std::string waitingAssets = join(cacheFolder, kWaitingAssetsName);
  std::string error;
  // Only a folder is ever put there; anything else is not the bundle's.
  if (FileTree::itemExists(waitingAssets) && !FileTree::isFolder(waitingAssets)) {
    removeIfThere(waitingAssets);
  }
  if (FileTree::itemExists(waitingAssets)) {
    size_t movesLeft = moveLimit.value_or(0);
    if (!FileTree::mergeFolder(waitingAssets, dependenciesPath(), &error, moveLimit ? &movesLeft : nullptr) ||
        !syncFileSystem(cacheFolder, &error)) {
      Log::format("merge assets failed:%s err:%s", waitingAssets.c_str(), error.c_str());
      return std::nullopt;
    }
  }
  const std::string bundlePath = newBundlePath();
  if (FileTree::itemExists(bundlePath) && !FileTree::removeItem(bundlePath, &error)) {
    Log::format("delete bundle path failed:%s err:%s", bundlePath.c_str(), error.c_str());
  }
  if (!FileTree::moveItem(waitingBundle, bundlePath, &error)) {
    Log::format("move bundle failed:%s err:%s", waitingBundle.c_str(), error.c_str());
    return std::nullopt;
  }
  if (!syncFolder(cacheFolder, &error)) {
    Log::format("sync failed:%s err:%s", cacheFolder.c_str(), error.c_str());
  }
  if (!canUseNewBundle()) return std::nullopt;
  return bundlePath;
}

bool BundleCache::checkDependencies() {
  const std::string path = dependenciesPath();
  if (FileTree::isFolder(path)) return true;
  if (FileTree::itemExists(path) && !removeLogged(path)) return false;
  return copyImages();
}

bool BundleCache::copyImages() {
  const auto bundle = platform::Bundle::main();
  const std::string source = bundle ? join(bundle->bundlePath(), "assets") : "assets";
  std::string error;
  if (!FileTree::copyItem(source, dependenciesPath(), &error)) {
    Log::format("copy images error:%s", error.c_str());
    return false;
  }
  return true;
}

bool BundleCache::canUseNewBundle() {
  const std::string path = newBundlePath();
  if (!FileTree::itemExists(path)) return false;
  // A bundle that could not be read within the limits counts as absent, so
  // the built-in bundle runs instead.
  const std::string refusal = platform::Files::localRefusal(path, unpackLimits().maxTotalBytes);
  if (!refusal.empty()) {
    Log::format("cached bundle refused, the built-in bundle runs: %s: %s", path.c_str(), refusal.c_str());
    return false;
  }
  return checkDependencies();
}

bool BundleCache::rollback() {
  const std::string path = newBundlePath();
  if (!FileTree::itemExists(path)) return true;
  std::string error;
  if (!FileTree::removeItem(path, &error)) {
    Log::format("delete bundle path failed:%s err:%s", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The staging

// The archive is extracted into <staging>/archive and the version file
// written beside it, then all of it is flushed to disk at once; only then
// does anything move into the cache folder (applyStaged).
BundleCache::Staged BundleCache::stage(const std::string& archivePath, const std::optional<std::string>& versionText,
                                       std::string* versionFile, std::string* error) {
  const std::string staging = stagingPath();
  try {
    Staged staged = extractBundle(archivePath, join(staging, kArchiveFolderName), error);
    if (staged == Staged::kStaged && !prepareVersionFile(staging, versionText, versionFile, error)) {
      staged = Staged::kFailed;
    }
    if (staged == Staged::kStaged && !syncFileSystem(staging, error)) staged = Staged::kFailed;
    return staged;
  } catch (const std::exception& exception) {
    *error = exception.what();
    return Staged::kFailed;
  }
}

// Moves the flushed bundle into the waiting place: its assets and the
// archive's other entries first, then, once those renames are on disk, the
// bundle and its version file, so that a bundle waits only with all it
// needs. A bundle already waiting gives way, the bundle before its assets
// for the same reason.
bool BundleCache::applyStaged(const std::string& versionFile, std::string* error) {
  const std::string cacheFolder = cachePath();
  const std::string staging = join(cacheFolder, kStagingFolderName);
  const std::string waitingBundle = join(cacheFolder, "main.jsbundle");
  const std::string waitingAssets = join(cacheFolder, kWaitingAssetsName);
  const std::string versionPath = join(cacheFolder, "version");
  const std::string archiveFolder = join(staging, kArchiveFolderName);
  const std::string stagedBundle = join(staging, "main.jsbundle");
  const std::string stagedAssets = join(archiveFolder, "assets");
  bool versionMoved = false;
  const bool ok = [&] {
    if (FileTree::itemExists(waitingBundle) && !FileTree::removeItem(waitingBundle, error)) return false;
    if (FileTree::itemExists(waitingAssets) && !FileTree::removeItem(waitingAssets, error)) return false;
    if (FileTree::isFolder(stagedAssets) && !FileTree::moveItem(stagedAssets, waitingAssets, error)) return false;
    // The bundle leaves the archive's folder, whose rest lands in the cache
    // folder by the same relative paths.
    if (!FileTree::moveItem(join(archiveFolder, "main.jsbundle"), stagedBundle, error)) return false;
    if (!FileTree::mergeFolder(archiveFolder, cacheFolder, error)) return false;
    if (!syncFolder(cacheFolder, error)) return false;
    if (!FileTree::moveItem(stagedBundle, waitingBundle, error)) return false;
    std::error_code ec;
    std::filesystem::rename(versionFile, versionPath, ec);
    if (ec) {
      *error = "cannot move " + versionFile + " to " + versionPath + ": " + ec.message();
      return false;
    }
    versionMoved = true;
    return syncFolder(cacheFolder, error);
  }();
  if (ok) return true;
  removeIfThere(waitingBundle);
  removeIfThere(waitingAssets);
  // Without the bundle, a new version would keep the next check from
  // offering it again.
  if (versionMoved) removeIfThere(versionPath);
  return false;
}

void BundleCache::removeStaging() { removeIfThere(stagingPath()); }
