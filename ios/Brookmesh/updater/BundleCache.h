// BundleCache: the folder where downloaded script bundles wait and run.
// It knows the folder's names and the steps that change it (unpacking an
// archive into it, applying a waiting bundle, rolling back), but nothing of
// a running update: the updater decides when each step may happen, and
// BundleUnpack runs the unpacking's steps in their order.
//
// The cache folder <Caches>/XQJsCache holds:
//   main.jsbundle      an unpacked bundle waiting for the next launch
//   main.jsbundle.assets/   its assets, until transfer() applies it
//   index.ios.bundle   the cached bundle in use
//   assets/            the assets the cached bundle refers to
//   version            the update answer of the last unpacked download
//   <md5>_crypt, <md5>_decrypt   the temporary files of a running download
//   .unpacking/        the archive being extracted, and its version file
// Each launch and each check first sweep away what a killed update left of
// the last three.
//
// Limits, from the settings: the bytes and entries an archive may unpack to
// ("maxBundleUnpackedBytes", "maxBundleEntries"); the download and the
// unpacking also leave 64 MiB free on the cache folder's file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class BundleCache {
 public:
  // What an update must leave free on the cache folder's file system, so
  // that a bundle never fills the disk under the rest of the app.
  static constexpr uint64_t kMinFreeBytes = 64 * 1024 * 1024;

  // Every path method creates the cache folder when it is missing.
  static std::string cachePath();
  static std::string downloadPath();      // <cache>/main.jsbundle
  static std::string newBundlePath();     // <cache>/index.ios.bundle
  static std::string dependenciesPath();  // <cache>/assets
  // "fileVersion" of the version file when it is a text, else "1.0".
  static std::string bundleVersion();
  // Replaces the version file with `text`; a failure is logged.
  static void writeVersionFile(const std::string& text);
  // True when a bundle waits at downloadPath().
  [[nodiscard]] static bool needToUpgrade();
  // Removes what an update killed half-way left in the cache folder. Run
  // only while no update runs.
  static void removeStaleUpdateFiles();

  // Applies a waiting bundle: merges its assets over the cache's "assets"
  // file by file, then moves it onto newBundlePath(). Its path when that
  // worked and the assets are in place, else nullopt. Killed half-way, it
  // leaves the bundle waiting, and the next call finishes the merge.
  // `moveLimit`, for tests, stops the merge after that many file moves, as
  // a kill would stop it.
  [[nodiscard]] static std::optional<std::string> transfer(std::optional<size_t> moveLimit = std::nullopt);
  // True when the cache's "assets" is (or has just been made) a folder.
  [[nodiscard]] static bool checkDependencies();
  // Copies the app bundle's "assets" folder to dependenciesPath().
  [[nodiscard]] static bool copyImages();
  // True when a cached bundle exists and its assets are in place.
  [[nodiscard]] static bool canUseNewBundle();
  // Removes the cached bundle; true when nothing is left there.
  [[nodiscard]] static bool rollback();

  // How far stage() came.
  enum class Staged { kNotOpened, kFailed, kStaged };
  // Extracts the archive at `archivePath` into the staging folder, within
  // the limits, writes `versionText` beside it (its path in `versionFile`)
  // and flushes all of it to disk. Nothing outside the staging folder
  // changes. On kFailed, `error` says why when it is known.
  [[nodiscard]] static Staged stage(const std::string& archivePath, const std::optional<std::string>& versionText,
                                    std::string* versionFile, std::string* error);
  // Makes the staged bundle the waiting one, with its assets and the
  // version file. When a step fails, nothing is left waiting and the
  // version file is not the new one's.
  [[nodiscard]] static bool applyStaged(const std::string& versionFile, std::string* error);
  // Removes the staging folder and what it holds.
  static void removeStaging();
};
