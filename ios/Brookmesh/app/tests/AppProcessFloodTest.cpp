// The brookmesh binary under a bundle that floods the main thread with
// module calls and never returns: the app's own work keeps its turn, and a
// termination signal ends it.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "AppProcessTest.h"

namespace fs = std::filesystem;
using apptest::AppProcessTest;
using apptest::waitFor;

namespace {

// The log of a flood is large: tests wait on the root's files and the
// server, and read the log once the app has ended.
struct FloodCase {
  const char* name;
  const char* flood;  // the entry's body after its first line
};

}  // namespace

TEST_F(AppProcessTest, BundleFloodingTheMainThreadLeavesTheAppItsOwnWork) {
  const FloodCase cases[] = {
      {"opening the app's own URL",
       "for (var i = 0; ; i++) Bridge.modules.DeviceHelper.openUrl('Brookmesh://flood/' + i);"},
      {"cancelling among many scheduled notifications",
       "var push = Bridge.modules.PushNotificationManager;\n"
       "for (var n = 0; n < 20000; n++) push.scheduleLocalNotification({alertBody: 'n' + n, userInfo: {id: n}});\n"
       "for (;;) push.cancelLocalNotifications({id: -1});"},
  };
  for (const FloodCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(deviceRoot_ + "/containers");
    fs::create_directories(appCachePath());
    std::ofstream(appCachePath() + "/main.jsbundle") << "Bridge.registerApp('Brookmesh', function () {\n"
                                                        "  console.log('flood starting');\n"
                                                     << c.flood << "\n});\n";
    auto app = run();
    ASSERT_TRUE(waitFor([&] { return flowInfoRows() >= 1; }));

    // The push inbox and a hand-off from another process are served.
    const std::string inbox = deviceRoot_ + "/push";
    ASSERT_TRUE(waitFor([&] { return fs::is_directory(inbox); }));
    std::ofstream(inbox + "/.flood") << R"({"aps":{"alert":"pushed during the flood"}})";
    fs::rename(inbox + "/.flood", inbox + "/flood.json");
    EXPECT_TRUE(waitFor([&] { return !fs::exists(inbox + "/flood.json"); }));
    auto second = run({"Brookmesh://handed-over-during-the-flood"});
    EXPECT_EQ(second->waitForExit(), 0);

    // The sample timer (every 10 s) keeps firing.
    EXPECT_TRUE(waitFor([&] { return flowInfoRows() >= 3; }));

    // The script never returns, so its end is cut short after the limit,
    // with the same status.
    EXPECT_EQ(app->endBy(SIGTERM), 0);
    EXPECT_EQ(app->count("[JS] flood starting"), 1);
    EXPECT_EQ(app->count("Terminated received; ending"), 1);
    EXPECT_EQ(app->count("PushClient handleRemoteNotification"), 1);
    EXPECT_EQ(app->count("pushed during the flood"), 1);
    EXPECT_EQ(app->count("ShareClient handleOpenURL: Brookmesh://handed-over-during-the-flood"), 1);
    EXPECT_EQ(app->count("openURL: started"), 0);
    EXPECT_FALSE(fs::exists(deviceRoot_ + "/brookmesh.log"));
  }
}

// When the URL socket's name is taken the app cannot hear other processes,
// but the URLs it opens itself still reach it, and no other app is started.
TEST_F(AppProcessTest, OwnURLsOpenedByTheBundleStayInsideWhenTheSocketNameIsTaken) {
  fs::create_directory(deviceRoot_ + "/brookmesh.sock");
  fs::create_directories(appCachePath());
  std::ofstream(appCachePath() + "/main.jsbundle")
      << "Bridge.registerApp('Brookmesh', function () {\n"
         "  for (var i = 0; i < 20; i++) Bridge.modules.DeviceHelper.openUrl('Brookmesh://inside/' + i);\n"
         "});\n";
  auto app = run();
  EXPECT_TRUE(app->waitForLog("other processes cannot hand URLs to this app"));
  ASSERT_TRUE(app->waitForLog("opened Brookmesh://inside/", 20));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(app->count("ShareClient handleOpenURL: Brookmesh://inside/" + std::to_string(i) + ","), 1);
  }
  EXPECT_EQ(app->count("openURL: handed Brookmesh://inside/"), 20);
  EXPECT_EQ(app->endBy(SIGTERM), 0);
  EXPECT_EQ(app->count("openURL: started"), 0);
  EXPECT_FALSE(fs::exists(deviceRoot_ + "/brookmesh.log"));
  EXPECT_TRUE(fs::is_directory(deviceRoot_ + "/brookmesh.sock"));
}
