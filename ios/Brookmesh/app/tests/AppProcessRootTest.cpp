// The brookmesh binary and its device root: what it refuses before it runs
// (a bad command line, a root others could write), what it keeps private,
// and the files and folders of the root it reads while it runs (the device
// profile, the push inbox).
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "AppProcessTest.h"

namespace fs = std::filesystem;
using apptest::AppProcess;
using apptest::AppProcessTest;
using apptest::waitFor;

// The first launch on a fresh root, with the interface server there, has
// nothing to call a failure: no older traffic database to delete, the check
// and the report answered.
TEST_F(AppProcessTest, FreshRootsFirstLaunchLogsNoFailure) {
  auto app = run();
  EXPECT_TRUE(app->waitForLog("[JS] Brookmesh script: cellular 0 bytes today, traffic score 100"));
  EXPECT_TRUE(app->waitForLog("updateCheckResult:0"));
  EXPECT_TRUE(server_.waitForRequests("Meterwise_ReportMonitorRecord", 1, apptest::kProcessTimeout));
  EXPECT_TRUE(app->waitForLog("traffic sample taken"));
  EXPECT_EQ(app->endBy(SIGTERM), 0);
  EXPECT_EQ(app->count("failed"), 0) << app->log();
  EXPECT_EQ(app->count("delete file:"), 0);
}

// Every refusal at start-up: status 2, one line, and nothing made on the
// device root or in the default root.
TEST_F(AppProcessTest, BadCommandLineOrRootEndsWithStatusTwoAndOneLine) {
  const std::string plainFile = writeFile("not-a-folder", "x");
  const std::string notJsonObject = writeFile("array.json", "[1, 2]");
  const std::string tooLarge = writeFile("large.json", "{\"pad\": \"" + std::string(1 << 20, 'x') + "\"}");
  const std::string fifo = root_.path() + "/fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string defaultRoot = root_.path() + "/xdg";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* says;
  };
  const Case cases[] = {
      {"unknown option", {"--bogus"}, "brookmesh: "},
      {"two URLs", {"--root", deviceRoot_, "Brookmesh://a", "Brookmesh://b"}, "brookmesh: "},
      {"root is a file", {"--root", plainFile}, "cannot use device root"},
      {"empty root", {"--root", ""}, "brookmesh: --root: no folder given"},
      {"root under /proc", {"--root", "/proc/brookmesh"}, "cannot use device root /proc/brookmesh"},
      {"/proc as root", {"--root", "/proc"}, "/proc"},
      {"missing notification file",
       {"--root", deviceRoot_, "--launch-notification", root_.path() + "/none.json"},
       "No such file or directory"},
      {"notification not an object", {"--root", deviceRoot_, "--launch-notification", notJsonObject}, "JSON object"},
      {"notification is a FIFO", {"--root", deviceRoot_, "--launch-notification", fifo}, "not a regular file"},
      {"notification is /dev/zero",
       {"--root", deviceRoot_, "--launch-notification", "/dev/zero"},
       "not a regular file"},
      {"notification over 1 MiB",
       {"--root", deviceRoot_, "--launch-notification", tooLarge},
       "larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppProcess app(c.arguments, {"XDG_DATA_HOME=" + defaultRoot}, root_.path() + "/bad.log");
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.waitForExit(), 2);
    const std::string log = app.log();
    EXPECT_TRUE(log.starts_with("brookmesh: ")) << log;
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_TRUE(rootEntries().empty());
    EXPECT_FALSE(fs::exists(defaultRoot));
  }
}

// A root, or a folder of its layout, that another user could write is
// refused before anything runs: status 2 and one line naming it.
TEST_F(AppProcessTest, RootThatOthersCanWriteIsRefused) {
  const std::string shared = root_.path() + "/shared";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string says;
  };
  const Case cases[] = {
      {"root writable by group", [&] { fs::permissions(deviceRoot_, fs::perms::group_write, fs::perm_options::add); },
       deviceRoot_ + " is writable by group or others"},
      {"root writable by others", [&] { fs::permissions(deviceRoot_, fs::perms::others_write, fs::perm_options::add); },
       deviceRoot_ + " is writable by group or others"},
      {"containers writable by others",
       [&] {
         fs::create_directory(deviceRoot_ + "/containers");
         fs::permissions(deviceRoot_ + "/containers", fs::perms::all);
       },
       deviceRoot_ + "/containers is writable by group or others"},
      {"push linked to a folder others can write",
       [&] {
         fs::create_directory(shared);
         fs::permissions(shared, fs::perms::all);
         fs::create_directory_symlink(shared, deviceRoot_ + "/push");
       },
       deviceRoot_ + "/push is a link to " + shared + ", which is writable by group or others"},
      {"keychain is a file", [&] { std::ofstream(deviceRoot_ + "/keychain") << "x"; },
       deviceRoot_ + "/keychain is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(deviceRoot_);
    fs::remove_all(shared);
    fs::create_directory(deviceRoot_);
    fs::permissions(deviceRoot_, fs::perms::owner_all);
    c.make();
    auto app = run();
    EXPECT_EQ(app->waitForExit(), 2);
    const std::string log = app->log();
    EXPECT_EQ(log, "brookmesh: unsafe device root: " + c.says + "\n");
    EXPECT_FALSE(fs::exists(deviceRoot_ + "/brookmesh.lock"));
  }
}

// Under the usual umask 022 the app still keeps its root to its user: every
// folder it makes is 0700 and no file it writes can be read by others.
TEST_F(AppProcessTest, RootStaysPrivateUnderAnOpenUmask) {
  fs::remove_all(deviceRoot_);
  const mode_t previous = umask(022);
  auto app = run();
  umask(previous);
  ASSERT_TRUE(app->waitForLog("traffic sample taken"));
  const std::string documents = deviceRoot_ + "/containers/com.zandorveth.Brookmesh/Documents";
  ASSERT_TRUE(waitFor([&] { return fs::exists(documents + "/XQInfo.sqlite-wal"); }));
  EXPECT_EQ(app->endBy(SIGTERM), 0);
  auto modeOf = [](const fs::path& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(modeOf(deviceRoot_), 0700u);
  for (const auto& entry : fs::recursive_directory_iterator(deviceRoot_)) {
    SCOPED_TRACE(entry.path().string());
    if (entry.is_directory()) {
      EXPECT_EQ(modeOf(entry.path()), 0700u);
    } else if (entry.is_regular_file()) {
      EXPECT_EQ(modeOf(entry.path()) & 077, 0u);
    }
  }
  for (const char* file : {"XQInfo.sqlite", "XQInfo.sqlite-wal", "XQInfo.sqlite-shm"}) {
    EXPECT_EQ(modeOf(documents + "/" + file), 0600u) << file;
  }
}

// A profile that is not a plain small file is refused with one line, and the
// app runs as a phone without a profile.
TEST_F(AppProcessTest, DeviceProfileThatIsNoPlainSmallFileIsRefusedAndTheAppRuns) {
  const std::string profile = deviceRoot_ + "/device.json";
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* refusal;
  };
  const Case cases[] = {
      {"FIFO", [&] { ASSERT_EQ(mkfifo(profile.c_str(), 0600), 0); }, "not a regular file"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", profile); }, "not a regular file"},
      {"over 1 MiB",
       [&] { std::ofstream(profile) << "{\"pad\": \"" << std::string(2 << 20, 'x') << "\"}"; },
       "larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(profile);
    c.make();
    auto app = run();
    EXPECT_TRUE(app->waitForLog("device.json: refused " + profile + ": " + c.refusal + "; using an empty profile"));
    EXPECT_TRUE(app->waitForLog("traffic sample taken"));
    EXPECT_EQ(app->endBy(SIGTERM), 0);
    EXPECT_EQ(app->count("device.json: refused"), 1);
  }
}

// A folder of the layout that is a link to a private folder is used, and
// through the folder opened at start.
TEST_F(AppProcessTest, PushFolderLinkedToAPrivateFolderIsFollowed) {
  const std::string elsewhere = makePrivateFolder("private-push");
  fs::create_directory_symlink(elsewhere, deviceRoot_ + "/push");
  auto app = run();
  ASSERT_TRUE(app->waitForLog("traffic sample taken"));
  std::ofstream(elsewhere + "/.linked") << R"({"aps":{"alert":"through a link"}})";
  fs::rename(elsewhere + "/.linked", elsewhere + "/linked.json");
  EXPECT_TRUE(app->waitForLog("Push inbox: delivering linked.json"));
  EXPECT_EQ(app->endBy(SIGTERM), 0);
}

// The inbox follows ROOT/push when it is replaced: one line (that it went,
// or that it was replaced, as the app saw it), and files in the new folder,
// those already there too, are delivered.
TEST_F(AppProcessTest, PushInboxFollowsItsFolderWhenReplaced) {
  const std::string push = deviceRoot_ + "/push";
  const std::string notification = R"({"aps":{"alert":"to the new folder"}})";
  struct Case {
    const char* name;
    std::function<void()> replace;
  };
  const Case cases[] = {
      {"removed and made again",
       [&] {
         fs::remove_all(push);
         fs::create_directory(push);
       }},
      {"moved away and another moved in with a file waiting",
       [&] {
         const std::string next = deviceRoot_ + "/push.next";
         fs::create_directory(next);
         std::ofstream(next + "/waiting.json") << notification;
         fs::rename(push, deviceRoot_ + "/push.old");
         fs::rename(next, push);
       }},
  };
  auto app = run();
  ASSERT_TRUE(app->waitForLog("traffic sample taken"));
  int replaced = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.replace();
    ++replaced;
    std::ofstream(push + "/.next") << notification;
    fs::rename(push + "/.next", push + "/next" + std::to_string(replaced) + ".json");
    EXPECT_TRUE(app->waitForLog("Push inbox: delivering next" + std::to_string(replaced) + ".json"));
  }
  EXPECT_TRUE(app->waitForLog("Push inbox: delivering waiting.json"));
  EXPECT_TRUE(fs::is_empty(deviceRoot_ + "/push.old"));
  EXPECT_EQ(app->endBy(SIGTERM), 0);
  EXPECT_EQ(app->count("Push inbox: " + push + " was replaced; watching the new folder") +
                app->count("Push inbox: " + push + " is gone; waiting for a new folder"),
            replaced);
}
