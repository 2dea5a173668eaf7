// The bundle store: the cache folder's paths, the version file and the
// bundle choice at launch, on a temporary device root with a real app bundle
// folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "updater/XQUpdateUtils.h"
#include "XQUpdateUtilsTestSupport.h"
#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"

namespace fs = std::filesystem;
using updatetest::folderEntries;
using updatetest::readFile;
using updatetest::Unremovable;
using updatetest::writeFile;
using updatetest::writeFileMakingFolders;

namespace {

// Gives each test a temporary device root with an app bundle holding one asset,
// "assets/images/logo.png" with the text "app logo". assetsNow recognises that exact content as
// the app's assets.
class XQUpdateUtilsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appBundle_ = root_.path() + "/Brookmesh.app";
    fs::create_directories(appBundle_ + "/assets/images");
    writeFile(appBundle_ + "/Info.json", R"({"CFBundleIdentifier":"com.zandorveth.Brookmesh"})");
    writeFile(appBundle_ + "/assets/images/logo.png", "app logo");
    // Later calls that copy the app's assets read from this folder. TearDown clears it again
    // before root_ and its folders go away.
    platform::Bundle::setMain(appBundle_);
    // Only the path is computed here. The folder itself is not created, and the first test relies
    // on that.
    cache_ = platform::Container::cachesPath() + "/XQJsCache";
  }

  void TearDown() override { platform::Bundle::setMain(""); }

  std::string cacheItem(const std::string& name) const { return cache_ + "/" + name; }

  // A main.jsbundle file in the cache folder is what marks a bundle as waiting. needToUpgrade is
  // expected to report exactly that.
  void makeWaitingBundle(const std::string& content = "new bundle") {
    fs::create_directories(cache_);
    writeFile(cacheItem("main.jsbundle"), content);
  }

  void writeCacheFile(const std::string& path, const std::string& content) {
    writeFileMakingFolders(cacheItem(path), content);
  }

  // Every file below `folder`, by its relative path, with its content.
  static std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
    }
    return files;
  }

  std::vector<std::string> cacheEntries() const { return folderEntries(cache_); }

  void writeVersionFile(const std::string& text) { writeCacheFile("version", text); }

  testsupport::TempDeviceRoot root_;
  std::string appBundle_;
  std::string cache_;
  // The shared instance lives for the whole process, so settings made through it can carry from
  // one case or test to the next. The half-way transfer test clears its move limit for that
  // reason.
  XQUpdateUtils& store_ = XQUpdateUtils::shareInstance();
};

TEST_F(XQUpdateUtilsStoreTest, PathsLieInTheCacheFolderWhichTheyCreate) {
  ASSERT_FALSE(fs::exists(cache_));
  // newBundlePath is called before anything else has touched the cache, because the test expects
  // that call to create the missing folder.
  EXPECT_EQ(XQUpdateUtils::newBundlePath(), cacheItem("index.ios.bundle"));
  EXPECT_TRUE(fs::is_directory(cache_));
  EXPECT_EQ(XQUpdateUtils::cachePath(), cache_);
  EXPECT_EQ(XQUpdateUtils::downloadPath(), cacheItem("main.jsbundle"));
  EXPECT_EQ(XQUpdateUtils::dependenciesPath(), cacheItem("assets"));
  EXPECT_FALSE(XQUpdateUtils::needToUpgrade());
  EXPECT_FALSE(store_.canUseNewBundle());
}

TEST_F(XQUpdateUtilsStoreTest, CacheFolderThatCannotBeCreatedIsLoggedAndStillReturned) {
  const std::string caches = platform::Container::cachesPath();
  // The immutable flag on the caches folder keeps XQJsCache from being created. cachePath is still
  // expected to return the path and to log the failure with its error.
  Unremovable locked(caches);  // an immutable folder takes no new entries
  if (!locked.active()) GTEST_SKIP() << "no immutable flag on this file system";
  testsupport::LogCapture log;
  EXPECT_EQ(XQUpdateUtils::cachePath(), cache_);
  EXPECT_TRUE(log.contains("create folder failed:" + cache_ + " err:"));
}

TEST_F(XQUpdateUtilsStoreTest, BundleVersionReadsOnlyAFileVersionText) {
  struct Case {
    const char* versionFile;  // nullptr: no file
    const char* expected;
  };
  // Only a JSON object whose fileVersion is a string counts, and it is returned verbatim, spaces
  // included, as in "  v3 ". Numbers, null, a missing key, an array, truncated JSON and an empty
  // file all give "1.0".
  const Case cases[] = {
      {nullptr, "1.0"},
      {R"({"fileVersion":"2.4.1","isUpdate":true})", "2.4.1"},
      {R"({"fileVersion":"  v3 "})", "  v3 "},
      {R"({"fileVersion":2})", "1.0"},
      {R"({"fileVersion":null})", "1.0"},
      {R"({"isUpdate":true})", "1.0"},
      {R"(["fileVersion","2.0"])", "1.0"},
      {R"({"fileVersion":"2.0")", "1.0"},
      {"", "1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.versionFile ? c.versionFile : "(no file)");
    // Each case removes the file first, so the no-file case does not read the previous case's
    // version.
    fs::remove(cacheItem("version"));
    if (c.versionFile) writeVersionFile(c.versionFile);
    EXPECT_EQ(XQUpdateUtils::bundleVersion(), c.expected);
  }
}

// The bundle choice at launch: a waiting bundle is moved into place, else a
// cached one with its assets runs, else the app's own. Neither transfer()
// nor canUseNewBundle() refills an "assets" folder that is there.
TEST_F(XQUpdateUtilsStoreTest, BundleChoiceAtLaunch) {
  enum class Assets { kNone, kEmptyFolder, kAppsAssets, kOther };
  // The fields follow the steps in order: the cache before, then the transfer() result, the assets
  // after it, the canUseNewBundle() result and the assets after that.
  struct Case {
    const char* name;
    const char* cached;   // index.ios.bundle; nullptr: none
    const char* waiting;  // main.jsbundle; nullptr: none
    Assets assets;        // before
    bool transferred;
    Assets assetsAfterTransfer;
    bool usable;
    Assets assetsAfterChoice;
  };
  // For example, for "cached bundle without assets", transfer() returns nothing and leaves no
  // assets, and canUseNewBundle() then copies the app's assets and returns true. An existing empty
  // "assets" folder stays empty in every case.
  const Case cases[] = {
      {"waiting bundle", nullptr, "bundle v2", Assets::kNone, true, Assets::kAppsAssets, true, Assets::kAppsAssets},
      {"waiting bundle replaces the cached one", "bundle v1", "bundle v2", Assets::kNone, true, Assets::kAppsAssets,
       true, Assets::kAppsAssets},
      {"cached bundle with assets", "bundle v1", nullptr, Assets::kEmptyFolder, false, Assets::kEmptyFolder, true,
       Assets::kEmptyFolder},
      {"cached bundle without assets", "bundle v1", nullptr, Assets::kNone, false, Assets::kNone, true,
       Assets::kAppsAssets},
      {"no cached bundle", nullptr, nullptr, Assets::kEmptyFolder, false, Assets::kEmptyFolder, false,
       Assets::kEmptyFolder},
  };
  // The empty-folder check comes first. Only a folder holding exactly the app's logo counts as the
  // app's assets, and any other content is kOther.
  const auto assetsNow = [this] {
    const std::string assets = cacheItem("assets");
    if (!fs::exists(assets)) return Assets::kNone;
    if (fs::is_directory(assets) && fs::is_empty(assets)) return Assets::kEmptyFolder;
    if (filesBelow(assets) == std::map<std::string, std::string>{{"images/logo.png", "app logo"}}) {
      return Assets::kAppsAssets;
    }
    return Assets::kOther;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so each rebuilds the cache folder from nothing.
    fs::remove_all(cache_);
    fs::create_directories(cache_);
    if (c.cached) writeFile(cacheItem("index.ios.bundle"), c.cached);
    if (c.waiting) makeWaitingBundle(c.waiting);
    if (c.assets == Assets::kEmptyFolder) fs::create_directories(cacheItem("assets"));

    EXPECT_EQ(XQUpdateUtils::needToUpgrade(), c.waiting != nullptr);
    const std::optional<std::string> transferred = store_.transfer();
    // A path is expected only when a waiting bundle was moved into index.ios.bundle. In every
    // case, no bundle waits afterwards.
    EXPECT_EQ(transferred, c.transferred ? std::optional(cacheItem("index.ios.bundle")) : std::nullopt);
    EXPECT_FALSE(XQUpdateUtils::needToUpgrade());
    // A waiting bundle wins over a cached one, so its text is the one expected in
    // index.ios.bundle.
    const char* inUse = c.waiting ? c.waiting : c.cached;
    if (inUse) {
      EXPECT_EQ(readFile(cacheItem("index.ios.bundle")), inUse);
    }
    EXPECT_EQ(assetsNow(), c.assetsAfterTransfer);
    EXPECT_EQ(store_.canUseNewBundle(), c.usable);
    EXPECT_EQ(assetsNow(), c.assetsAfterChoice);
  }
}

TEST_F(XQUpdateUtilsStoreTest, TransferKeepsTheWaitingBundleWhenTheOldOneCannotBeRemoved) {
  writeFile(XQUpdateUtils::newBundlePath(), "bundle v1");
  makeWaitingBundle("bundle v2");
  // With the old bundle immutable, transfer() must fail without losing anything. The waiting v2
  // stays in place for the next try, and v1 keeps running.
  Unremovable locked(cacheItem("index.ios.bundle"));
  if (!locked.active()) GTEST_SKIP() << "no immutable flag on this file system";
  testsupport::LogCapture log;
  EXPECT_EQ(store_.transfer(), std::nullopt);
  EXPECT_TRUE(log.contains("delete bundle path failed:" + cacheItem("index.ios.bundle") + " err:"));
  EXPECT_EQ(readFile(cacheItem("main.jsbundle")), "bundle v2");
  EXPECT_EQ(readFile(cacheItem("index.ios.bundle")), "bundle v1");
}

// A kill during the merge, stood in for by stopping transfer() after a
// number of file moves: the bundle still waits, so the next launch runs
// transfer() again, which finishes the merge and applies the whole bundle.
TEST_F(XQUpdateUtilsStoreTest, TransferStoppedHalfWayIsFinishedByTheNextOne) {
  // The two sets flip types: "sounds" goes from a folder to a file, and "fonts" from a file to a
  // folder. "images/logo.png" is overwritten, and "images/keep.png", found only in the old set,
  // must survive the merge.
  const std::map<std::string, std::string> oldAssets = {
      {"images/logo.png", "old logo"}, {"images/keep.png", "kept"}, {"sounds/a.mp3", "a folder the new file replaces"},
      {"fonts", "a file the new folder replaces"}};
  const std::map<std::string, std::string> newAssets = {
      {"images/logo.png", "new logo"}, {"images/new.png", "new"}, {"sounds", "now a file"}, {"fonts/x.ttf", "font"}};
  std::map<std::string, std::string> merged = newAssets;
  merged["images/keep.png"] = "kept";

  // Stops after 0 to 3 of the 4 moves, so the last move is never reached. Each run rebuilds the
  // old and new assets from scratch.
  for (size_t moves = 0; moves < newAssets.size(); ++moves) {
    SCOPED_TRACE("stopped after " + std::to_string(moves) + " moves");
    fs::remove_all(cache_);
    writeFile(XQUpdateUtils::newBundlePath(), "bundle v1");
    for (const auto& [path, content] : oldAssets) writeCacheFile("assets/" + path, content);
    for (const auto& [path, content] : newAssets) writeCacheFile("main.jsbundle.assets/" + path, content);
    makeWaitingBundle("bundle v2");

    // While the merge is stopped, v1 stays in use and main.jsbundle still waits, so the next
    // transfer() knows it has work to finish.
    store_.stopTransferAfterMovesForTesting(moves);
    EXPECT_EQ(store_.transfer(), std::nullopt);
    EXPECT_EQ(readFile(cacheItem("index.ios.bundle")), "bundle v1");
    EXPECT_TRUE(XQUpdateUtils::needToUpgrade());

    store_.stopTransferAfterMovesForTesting(std::nullopt);
    EXPECT_EQ(store_.transfer(), cacheItem("index.ios.bundle"));
    EXPECT_EQ(readFile(cacheItem("index.ios.bundle")), "bundle v2");
    EXPECT_EQ(filesBelow(cacheItem("assets")), merged);
    // After the finished merge, only "assets" and "index.ios.bundle" remain: both the waiting
    // bundle and its "main.jsbundle.assets" folder are gone.
    EXPECT_EQ(cacheEntries(), (std::vector<std::string>{"assets", "index.ios.bundle"}));
  }
}

TEST_F(XQUpdateUtilsStoreTest, FileNamedAssetsIsReplacedByTheAppsAssets) {
  // A regular file stands where the assets folder belongs. checkDependencies is expected to
  // replace it with a copy of the app's assets.
  writeFile(XQUpdateUtils::dependenciesPath(), "not a folder");
  EXPECT_TRUE(store_.checkDependencies());
  EXPECT_EQ(readFile(cacheItem("assets/images/logo.png")), "app logo");
}

TEST_F(XQUpdateUtilsStoreTest, FileNamedAssetsThatCannotBeRemovedFailsWithOneLogLine) {
  writeFile(XQUpdateUtils::dependenciesPath(), "not a folder");
  Unremovable locked(cacheItem("assets"));
  if (!locked.active()) GTEST_SKIP() << "no immutable flag on this file system";
  testsupport::LogCapture log;
  EXPECT_FALSE(store_.checkDependencies());
  // Exactly one log line is expected: the failed delete, and nothing more from the failure.
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("delete file failed:" + cacheItem("assets") + " err:"));
}

TEST_F(XQUpdateUtilsStoreTest, AppWithoutAssetsNeverRunsItsCachedBundle) {
  fs::remove_all(appBundle_ + "/assets");
  makeWaitingBundle("bundle v2");
  testsupport::LogCapture log;
  // With no app assets to copy, the bundle is still moved, but it is reported as not transferred.
  // The three calls together log "copy images error:" three times.
  EXPECT_EQ(store_.transfer(), std::nullopt);
  // The bundle was moved all the same, and stays unusable.
  EXPECT_EQ(readFile(cacheItem("index.ios.bundle")), "bundle v2");
  EXPECT_FALSE(store_.canUseNewBundle());
  EXPECT_FALSE(store_.checkDependencies());
  EXPECT_EQ(log.count("copy images error:"), 3);
  EXPECT_FALSE(fs::exists(cacheItem("assets")));
}

TEST_F(XQUpdateUtilsStoreTest, CopyImagesLeavesNoPartialFolderBehind) {
  EXPECT_TRUE(store_.copyImages());
  // The second call finds "assets" already there and is expected to return false rather than copy
  // over it.
  EXPECT_FALSE(store_.copyImages());  // the folder is there now: no copy over it
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(cache_)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);  // only "assets", no temporary copy
}

TEST_F(XQUpdateUtilsStoreTest, RollbackRemovesOnlyTheCachedBundle) {
  writeFile(XQUpdateUtils::newBundlePath(), "bundle v1");
  makeWaitingBundle();
  writeVersionFile(R"({"fileVersion":"2.0"})");
  fs::create_directories(cacheItem("assets"));
  // Only index.ios.bundle goes. The waiting bundle, the version file and the assets stay. A second
  // call with nothing left to remove still succeeds.
  EXPECT_TRUE(store_.rollback());
  EXPECT_FALSE(fs::exists(cacheItem("index.ios.bundle")));
  EXPECT_TRUE(fs::exists(cacheItem("main.jsbundle")));
  EXPECT_TRUE(fs::exists(cacheItem("version")));
  EXPECT_TRUE(fs::exists(cacheItem("assets")));
  EXPECT_TRUE(store_.rollback());  // nothing there: done already
}

TEST_F(XQUpdateUtilsStoreTest, RollbackThatCannotRemoveFails) {
  writeFile(XQUpdateUtils::newBundlePath(), "bundle v1");
  Unremovable locked(cacheItem("index.ios.bundle"));
  if (!locked.active()) GTEST_SKIP() << "no immutable flag on this file system";
  testsupport::LogCapture log;
  // An immutable bundle that cannot be deleted makes rollback report failure and log the failed
  // delete.
  EXPECT_FALSE(store_.rollback());
  EXPECT_TRUE(log.contains("delete bundle path failed:"));
}

}  // namespace
