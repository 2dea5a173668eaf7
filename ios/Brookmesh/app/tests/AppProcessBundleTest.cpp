// The brookmesh binary and its script bundle: a bundle the interface server
// publishes runs from the next launch, hostile archives leave the running
// bundle in place, and cached files that are no plain files count as absent.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "AppProcessTest.h"

namespace fs = std::filesystem;
using apptest::AppProcessTest;

TEST_F(AppProcessTest, BundlePublishedByTheServerRunsFromTheSecondLaunch) {
  publishBundle("Bridge.registerApp('Brookmesh', function () { console.log('published bundle 2.0 running'); });\n");
  const std::string notification = writeFile("notification.json", R"({"aps":{"alert":"Open Brookmesh"},"id":"n-1"})");

  auto first = run({"--launch-notification", notification, "Brookmesh://open?from=widget"});
  EXPECT_TRUE(first->waitForLog("updateCheckResult:9"));
  EXPECT_TRUE(first->waitForLog("[JS] Brookmesh script: launched by notification"));
  // At launch, and once more through the fetch-completion callback, which
  // clears the launch flag so that the next notification is an event.
  EXPECT_TRUE(first->waitForLog(
      "PushClient handleRemoteNotification: { aps = { alert = \"Open Brookmesh\"; }; id = n-1; }", 2));
  EXPECT_TRUE(first->waitForLog("ShareClient handleOpenURL: Brookmesh://open?from=widget"));
  EXPECT_EQ(first->count("running script bundle " + ownBundlePath()), 1);
  EXPECT_EQ(first->endBy(SIGTERM), 0);

  auto second = run();
  EXPECT_TRUE(second->waitForLog("[JS] published bundle 2.0 running"));
  EXPECT_EQ(second->count("running script bundle " + appCachePath() + "/index.ios.bundle"), 1);
  // A launch that applied a waiting bundle does not check again.
  EXPECT_EQ(second->count("updateCheckResult:"), 0);
  EXPECT_EQ(server_.requests("Corvana_GetAppUpdateFile"), 1);
  EXPECT_EQ(second->endBy(SIGINT), 0);
}

namespace {

std::vector<updatetest::ZipEntry> zeroFilledExtraFields(int count) {
  std::vector<updatetest::ZipEntry> entries = {{"main.jsbundle", "bundle"}};
  for (int i = 0; i < count; i++) {
    entries.push_back({"assets/" + std::to_string(i) + ".png", "x", false, std::string(65000, '\0')});
  }
  return entries;
}

}  // namespace

// Archives that once ended the process or left it a bundle that never came:
// the app survives them, reports 8 and keeps running its bundle.
TEST_F(AppProcessTest, HostileArchiveLeavesTheAppRunningItsBundle) {
  struct Case {
    const char* name;
    std::vector<updatetest::ZipEntry> entries;
    const char* logged;
  };
  const Case cases[] = {
      {"entry name component over 255 bytes",
       {{"main.jsbundle", "bundle"}, {"assets/" + std::string(300, 'n') + ".png", "x"}},
       "longer than 255 bytes"},
      {"zip bomb",
       {{"main.jsbundle", "bundle"}, {"assets/zeros.bin", std::string(4 << 20, '\0')}},
       "expands to more than"},
      {"main.jsbundle nested only", {{"dist/main.jsbundle", "bundle"}}, "no main.jsbundle file"},
      // minizip walked each field four bytes at a time: seconds per few entries.
      {"entries with zero-filled extra fields of 65,000 bytes", zeroFilledExtraFields(60),
       "its extra field holds more than 64 records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publishArchive(c.entries);
    auto app = run({}, {"BROOKMESH_MAX_BUNDLE_UNPACKED_BYTES=1048576"});
    EXPECT_TRUE(app->waitForLog("updateCheckResult:8"));
    EXPECT_EQ(app->count("updateCheckResult:"), 5);
    EXPECT_EQ(app->count(c.logged), 1);
    EXPECT_EQ(app->count("running script bundle " + ownBundlePath()), 1);
    EXPECT_EQ(app->endBy(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(appCachePath() + "/main.jsbundle"));
    EXPECT_FALSE(fs::exists(appCachePath() + "/version"));
  }
}

// The version file and the cached bundle are local files like any other: one
// that is no plain file counts as absent, with one line, and the built-in
// bundle runs.
TEST_F(AppProcessTest, VersionOrCachedBundleThatIsNoPlainFileCountsAsAbsent) {
  struct Case {
    const char* name;
    const char* file;
    std::function<void(const std::string&)> make;
    const char* logged;
  };
  const Case cases[] = {
      {"version is a FIFO", "version", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "version file refused, so there is no version: "},
      {"bundle is a FIFO", "index.ios.bundle",
       [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "cached bundle refused, the built-in bundle runs: "},
      {"bundle links to /dev/zero", "index.ios.bundle",
       [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
       "cached bundle refused, the built-in bundle runs: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(appCachePath());
    fs::create_directories(appCachePath());
    const std::string path = appCachePath() + "/" + c.file;
    c.make(path);
    auto app = run();
    EXPECT_TRUE(app->waitForLog("updateCheckResult:0"));
    EXPECT_TRUE(app->waitForLog("traffic sample taken"));
    EXPECT_EQ(app->count(std::string(c.logged) + path + ": not a regular file"), 1);
    EXPECT_EQ(app->count("running script bundle " + ownBundlePath()), 1);
    EXPECT_EQ(app->endBy(SIGTERM), 0);
  }
}

// A cache folder that is a link to a private folder is used: the update
// lands in the link's target and runs from there at the next launch.
TEST_F(AppProcessTest, CacheFolderLinkedToAPrivateFolderTakesTheUpdate) {
  const std::string elsewhere = makePrivateFolder("private-cache");
  fs::create_directories(fs::path(appCachePath()).parent_path());
  fs::create_directory_symlink(elsewhere, appCachePath());
  publishBundle("Bridge.registerApp('Brookmesh', function () { console.log('linked cache bundle running'); });\n");

  auto first = run();
  EXPECT_TRUE(first->waitForLog("updateCheckResult:9"));
  EXPECT_EQ(first->endBy(SIGTERM), 0);
  EXPECT_TRUE(fs::exists(elsewhere + "/main.jsbundle"));

  auto second = run();
  EXPECT_TRUE(second->waitForLog("[JS] linked cache bundle running"));
  EXPECT_EQ(second->endBy(SIGTERM), 0);
  EXPECT_TRUE(fs::is_symlink(appCachePath()));
  EXPECT_TRUE(fs::exists(elsewhere + "/index.ios.bundle"));
}

// A published bundle that allocates without end: each load is ended at the
// heap limit with one line and reloaded while the allowance lasts; the app
// and its sampling go on.
TEST_F(AppProcessTest, ScriptTakingTheHeapPastItsLimitLeavesTheAppRunning) {
  publishBundle(
      "Bridge.registerApp('Brookmesh', function () { console.log('allocating without end');"
      " var kept = []; for (;;) kept.push({n: kept.length, s: 'item ' + kept.length}); });\n");
  // The smallest limit there is, so that a slow machine reaches it six times soon.
  const std::vector<std::string> limit{"BROOKMESH_MAX_SCRIPT_HEAP_BYTES=16777216"};
  auto first = run({}, limit);
  EXPECT_TRUE(first->waitForLog("updateCheckResult:9"));
  EXPECT_EQ(first->endBy(SIGTERM), 0);

  auto second = run({}, limit);
  // Each load is a wait of its own: on a busy machine one takes many seconds.
  for (int load = 1; load <= 6; ++load) {
    ASSERT_TRUE(second->waitForLog("FatalJSException message:Script heap over its limit (", load)) << load;
  }
  EXPECT_TRUE(second->waitForLog("Script error display: Script heap over its limit ("));
  EXPECT_EQ(second->count("[JS] allocating without end"), 6);
  EXPECT_EQ(second->count("FatalJSException message:Script heap over its limit ("), 6);
  EXPECT_EQ(second->count("Reloading script bundle"), 5);
  const int samples = second->count("traffic sample taken");
  EXPECT_TRUE(second->waitForLog("traffic sample taken", samples + 1));
  EXPECT_EQ(second->endBy(SIGTERM), 0);
}
