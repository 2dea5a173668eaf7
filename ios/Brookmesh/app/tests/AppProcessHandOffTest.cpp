// One brookmesh app per device root: the root's lock keeps a second launch
// out, and the launch hands its URL to the running app through the root's
// socket.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppProcessTest.h"

namespace fs = std::filesystem;
using apptest::AppProcessTest;

// One app per root: later launches hand their URL to it and end; once it has
// ended, the next launch becomes the app.
TEST_F(AppProcessTest, SecondLaunchHandsItsURLToTheRunningAppAndEnds) {
  auto app = run();
  ASSERT_TRUE(app->waitForLog("traffic sample taken"));

  auto plain = run();
  EXPECT_EQ(plain->waitForExit(), 0);
  EXPECT_EQ(plain->log(), "brookmesh: the app already runs on device root " + deviceRoot_ + "\n");

  auto withURL = run({"Brookmesh://second?from=cli"});
  EXPECT_EQ(withURL->waitForExit(), 0);
  EXPECT_EQ(withURL->log(), "brookmesh: handed the URL to the app running on device root " + deviceRoot_ + "\n");
  EXPECT_TRUE(app->waitForLog("ShareClient handleOpenURL: Brookmesh://second?from=cli"));
  EXPECT_EQ(app->count("launching on device root"), 1);
  // The lock and the socket; no app was started, so no log file.
  EXPECT_EQ(rootEntries(),
            (std::vector<std::string>{"brookmesh.lock", "brookmesh.sock", "containers", "groups", "push"}));

  EXPECT_EQ(app->endBy(SIGTERM), 0);
  auto next = run({"Brookmesh://third"});
  EXPECT_TRUE(next->waitForLog("launching on device root"));
  EXPECT_TRUE(next->waitForLog("ShareClient handleOpenURL: Brookmesh://third"));
  EXPECT_EQ(next->endBy(SIGINT), 0);
}

// The root itself is locked: removing the lock file lets no second app in.
TEST_F(AppProcessTest, RemovedLockFileLetsNoSecondAppIn) {
  auto app = run();
  ASSERT_TRUE(app->waitForLog("traffic sample taken"));
  fs::remove(deviceRoot_ + "/brookmesh.lock");
  auto second = run();
  EXPECT_EQ(second->waitForExit(), 0);
  EXPECT_EQ(second->count("the app already runs on device root"), 1) << second->log();
  EXPECT_EQ(second->count("traffic sample taken"), 0);
  EXPECT_EQ(app->endBy(SIGTERM), 0);
}

// A second launch reaches the running app behind connections that send
// nothing.
TEST_F(AppProcessTest, URLArrivesBehindIdleSocketConnections) {
  auto app = run();
  ASSERT_TRUE(app->waitForLog("traffic sample taken"));
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = deviceRoot_ + "/brookmesh.sock";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    idle.push_back(fd);
  }
  auto second = run({"Brookmesh://behind-idle"});
  EXPECT_EQ(second->waitForExit(), 0);
  EXPECT_TRUE(app->waitForLog("ShareClient handleOpenURL: Brookmesh://behind-idle"));
  for (int fd : idle) close(fd);
  EXPECT_EQ(app->endBy(SIGTERM), 0);
}

// A bundle that opens the app's own URL at entry reaches the running app
// itself; no other app process is started.
TEST_F(AppProcessTest, BundleOpeningTheAppsURLReachesTheRunningAppItself) {
  fs::create_directories(appCachePath());
  std::ofstream(appCachePath() + "/main.jsbundle")
      << "Bridge.registerApp('Brookmesh', function () {\n"
         "  Bridge.modules.DeviceHelper.openUrl('Brookmesh://from-script');\n"
         "});\n";
  auto app = run();
  EXPECT_TRUE(app->waitForLog("openURL: handed Brookmesh://from-script to the running app"));
  EXPECT_TRUE(app->waitForLog("ShareClient handleOpenURL: Brookmesh://from-script"));
  EXPECT_FALSE(fs::exists(deviceRoot_ + "/brookmesh.log"));
  EXPECT_EQ(app->endBy(SIGTERM), 0);
  EXPECT_EQ(app->count("openURL: started"), 0);
}
