// The brookmesh binary under a bundle that floods the main thread with
// module calls and never returns: the app's own work keeps its turn, the
// bundle keeps to its heap limit, and a termination signal ends it, script
// and all, within 3 s.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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

constexpr double kEndSeconds = 3;
constexpr long long kHeapLimitBytes = 32LL << 20;
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's red zones and per-thread caches make each allocation hold
// about twice its size.
constexpr long long kAllocatorFactor = 2;
#else
constexpr long long kAllocatorFactor = 1;
#endif

// The script of a run ended within kEndSeconds of the signal (by the app's
// own clock), and the app's end was not cut short.
void expectEndedAtTheSignal(const apptest::AppProcess& app) {
  std::optional<double> signalled = app.timeOfLine("Terminated received; ending");
  std::optional<double> ended = app.timeOfLine("Script still running 2 s after its stop; it is ended");
  ASSERT_TRUE(signalled && ended);
  EXPECT_LE(*ended - *signalled, kEndSeconds);
  EXPECT_EQ(app.count("could not be ended"), 0);
  EXPECT_EQ(app.count("did not finish its end within"), 0);
}

// The sanitizer's quarantine would count freed memory as the app's.
std::string allocatorWithoutQuarantine() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (inherited ? inherited : "") + ":quarantine_size_mb=0";
}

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

    // The script never returns: the end ends it.
    EXPECT_EQ(app->endBy(SIGTERM), 0);
    expectEndedAtTheSignal(*app);
    EXPECT_EQ(app->count("[JS] flood starting"), 1);
    EXPECT_EQ(app->count("Terminated received; ending"), 1);
    EXPECT_EQ(app->count("PushClient handleRemoteNotification"), 1);
    EXPECT_EQ(app->count("pushed during the flood"), 1);
    EXPECT_EQ(app->count("ShareClient handleOpenURL: Brookmesh://handed-over-during-the-flood"), 1);
    EXPECT_EQ(app->count("openURL: started"), 0);
    EXPECT_FALSE(fs::exists(deviceRoot_ + "/brookmesh.log"));
  }
}

// A loop of module calls that never returns, with a callback or without,
// holds no more memory the longer it runs, as a loop without calls does.
TEST_F(AppProcessTest, BundleCallingAModuleInALoopKeepsToItsHeapLimit) {
  const FloodCase cases[] = {
      {"asking for push infos with a callback",
       "for (;;) Bridge.modules.XQJPushInterface.getPushInfos(function () {});"},
      {"setting tags", "for (;;) Bridge.modules.XQJPushInterface.setTags([]);"},
      {"no calls", "for (;;) {}"},
  };
  const std::vector<std::string> environment{
      "BROOKMESH_MAX_SCRIPT_HEAP_BYTES=" + std::to_string(kHeapLimitBytes), allocatorWithoutQuarantine()};
  for (const FloodCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(deviceRoot_ + "/containers");
    fs::create_directories(appCachePath());
    std::ofstream(appCachePath() + "/main.jsbundle") << "Bridge.registerApp('Brookmesh', function () {\n"
                                                        "  console.log('loop starting');\n"
                                                     << c.flood << "\n});\n";
    auto app = run({}, environment);
    ASSERT_TRUE(app->waitForLog("[JS] loop starting"));
    ASSERT_TRUE(waitFor([&] { return flowInfoRows() >= 1; }));
    const long long start = app->residentBytes();
    // Two more samples, 10 s apart: the loop has run at least 10 s.
    ASSERT_TRUE(waitFor([&] { return flowInfoRows() >= 3; }));
    const long long peak = app->peakResidentBytes();
    EXPECT_LT(peak - start, kAllocatorFactor * kHeapLimitBytes) << start << " bytes resident at the start, " << peak << " at most";
    EXPECT_EQ(app->endBy(SIGTERM), 0);
    EXPECT_EQ(app->count("Script heap over its limit"), 0);
    expectEndedAtTheSignal(*app);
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
