// The brookmesh binary's life: sampling and reporting while active, the
// background and back on SIGTSTP and SIGCONT, the signals that end it or
// that it ignores, and its end when its device root goes.
#include <signal.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "AppProcessTest.h"

namespace fs = std::filesystem;
using apptest::AppProcessTest;
using apptest::kProcessTimeout;
using apptest::waitFor;

TEST_F(AppProcessTest, SamplesAndReportsWhileActiveAndFollowsTheSignals) {
  std::ofstream(deviceRoot_ + "/device.json") << R"({
    "location": {"fixes": [{"latitude": 30.27, "longitude": 120.15}]},
    "geocoding": {"places": [{"latitude": 30.27, "longitude": 120.15, "province": "Zhejiang"}]}
  })";
  auto app = run();

  // The launch report arrives holding the first sample.
  ASSERT_TRUE(server_.waitForRequests("Meterwise_ReportMonitorRecord", 1, kProcessTimeout));
  EXPECT_TRUE(app->waitForLog("traffic sample taken"));
  EXPECT_GE(flowInfoRows(), 1);
  EXPECT_TRUE(app->waitForLog("[JS] Brookmesh script: launched without a notification"));
  EXPECT_TRUE(app->waitForLog("updateCheckResult:0"));
  // The launch's location fix reaches the script layer as a province.
  EXPECT_TRUE(app->waitForLog("[JS] Brookmesh script: province Zhejiang"));

  // A file dropped into the push inbox is delivered and removed.
  const std::string inbox = deviceRoot_ + "/push";
  ASSERT_TRUE(waitFor([&] { return fs::is_directory(inbox); }));
  std::ofstream(inbox + "/.hello") << R"({"aps":{"alert":"hello from the inbox"}})";
  fs::rename(inbox + "/.hello", inbox + "/hello.json");
  EXPECT_TRUE(app->waitForLog("PushClient handleRemoteNotification"));
  EXPECT_TRUE(app->waitForLog("hello from the inbox"));
  EXPECT_FALSE(fs::exists(inbox + "/hello.json"));

  // The sample timer adds rows while the app is active.
  EXPECT_TRUE(waitFor([&] { return flowInfoRows() >= 2; }));

  app->signal(SIGTSTP);
  EXPECT_TRUE(app->waitForLog("in the background; traffic sampling stopped"));
  EXPECT_TRUE(waitFor([&] { return app->state() == 'T'; }));
  const int rowsWhileStopped = flowInfoRows();
  const int reportsWhileStopped = server_.requests("Meterwise_ReportMonitorRecord");

  app->signal(SIGCONT);
  EXPECT_TRUE(app->waitForLog("active; traffic sampling running"));
  EXPECT_NE(app->state(), 'T');
  EXPECT_TRUE(server_.waitForRequests("Meterwise_ReportMonitorRecord", reportsWhileStopped + 1, kProcessTimeout));
  EXPECT_GT(flowInfoRows(), rowsWhileStopped);

  EXPECT_EQ(app->endBy(SIGTERM), 0);
  EXPECT_EQ(app->count("Terminated received; ending"), 1);
}

// SIGTSTP and SIGCONT with no gap between them, in either order: the last
// one decides whether the process ends up running or stopped. (A SIGCONT
// that comes while the SIGTSTP is still pending makes the kernel discard the
// SIGTSTP; either way the app ends up active.)
// Under a TZ rule that the script engine cannot read, the script's day is
// libc's: yesterday's traffic (local time, UTC+14) costs nothing, today's
// does; and making the app active again scores the day at once.
TEST_F(AppProcessTest, UnderARuleTZTheScriptsDayIsLibcsAndAnActivationScoresIt) {
  auto app = run({}, {"TZ=XYZ-14"});
  EXPECT_TRUE(app->waitForLog(
      "script time zone: the script engine does not read TZ \"XYZ-14\"; it uses Etc/GMT-14 (libc's offset, "
      "UTC+14:00)"));
  ASSERT_TRUE(app->waitForLog("[JS] Brookmesh script: cellular 0 bytes today, traffic score 100"));

  constexpr long kOffset = 14 * 3600;
  const long localMidnight = (std::time(nullptr) + kOffset) / 86400 * 86400 - kOffset;
  constexpr double kMegabyte = 1024.0 * 1024;
  insertCellularRow(1024 * kMegabyte, localMidnight - 60);
  insertCellularRow(100 * kMegabyte, localMidnight + 1);

  app->signal(SIGTSTP);
  EXPECT_TRUE(waitFor([&] { return app->state() == 'T'; }));
  app->signal(SIGCONT);
  EXPECT_TRUE(app->waitForLog("[JS] Brookmesh script: cellular 104857600 bytes today, traffic score 90"));
  EXPECT_EQ(app->endBy(SIGTERM), 0);
  EXPECT_EQ(app->count("script time zone:"), 1);
}

TEST_F(AppProcessTest, LastOfStopAndContinueWins) {
  const std::string background = "in the background; traffic sampling stopped";
  const std::string active = "active; traffic sampling running";
  auto app = run();
  ASSERT_TRUE(app->waitForLog("traffic sample taken"));
  // When the SIGCONT follows the SIGTSTP: at once (the kernel may then
  // discard the SIGTSTP), once the app has taken the SIGTSTP (it is going to
  // the background), once the app is in the background (it is about to stop).
  struct Case {
    const char* name;
    std::function<bool(int backgroundsBefore)> sendContinueWhen;
  };
  const Case cases[] = {
      {"at once", [](int) { return true; }},
      {"once taken", [&](int) { return waitFor([&] { return !app->pending(SIGTSTP); }); }},
      {"once in the background", [&](int before) { return app->waitForLog(background, before + 1); }},
  };
  // A line of its own before each round: the log counts a line that repeats
  // the one before it instead of writing it again.
  int marks = 0;
  auto mark = [&] {
    const int signal = ++marks % 2 == 0 ? SIGUSR1 : SIGUSR2;
    const std::string said = std::string(strsignal(signal)) + " received; ignored";
    const int before = app->count(said);
    app->signal(signal);
    return app->waitForLog(said, before + 1);
  };
  for (const Case& c : cases) {
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      ASSERT_TRUE(mark());
      const int activations = app->count(active);
      const int backgrounds = app->count(background);
      app->signal(SIGTSTP);
      ASSERT_TRUE(c.sendContinueWhen(backgrounds));
      app->signal(SIGCONT);
      ASSERT_TRUE(app->waitForLog(active, activations + 1)) << "state " << app->state() << "\n" << app->log();
      EXPECT_NE(app->state(), 'T');
    }
  }
  ASSERT_TRUE(mark());
  app->signal(SIGCONT);
  app->signal(SIGTSTP);
  EXPECT_TRUE(waitFor([&] { return app->state() == 'T'; }));
  const int activations = app->count(active);
  app->signal(SIGCONT);
  EXPECT_TRUE(app->waitForLog(active, activations + 1));
  EXPECT_EQ(app->endBy(SIGTERM), 0);
}

// Each signal from outside: the ending ones end the app with status 0 and its
// ending line, leaving the root to the next launch (the next case); the
// others leave it running.
TEST_F(AppProcessTest, SignalsFromOutsideEndTheAppCleanlyOrAreIgnored) {
  struct Case {
    int signal;
    std::string logged;  // empty: nothing
    bool ends;
  };
  const Case cases[] = {
      // An ending signal may still meet the launch ("received during
      // start-up; ending"): the sample is taken as the app becomes active.
      {SIGHUP, "Hangup received", true},
      {SIGINT, "Interrupt received", true},
      {SIGTERM, "Terminated received", true},
      {SIGUSR1, "User defined signal 1 received; ignored", false},
      {SIGUSR2, "User defined signal 2 received; ignored", false},
      {SIGPIPE, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    auto app = run();
    ASSERT_TRUE(app->waitForLog("traffic sample taken")) << app->log();
    app->signal(c.signal);
    if (!c.logged.empty()) {
      EXPECT_TRUE(app->waitForLog(c.logged));
    }
    if (!c.ends) app->signal(SIGTERM);  // a signal that had ended the process would be its status
    EXPECT_EQ(app->waitForExit(), 0) << app->log();
    EXPECT_EQ(app->count("; ending"), 1) << app->log();
    EXPECT_FALSE(fs::exists(deviceRoot_ + "/brookmesh.sock")) << "the socket goes with the app";
  }
}

// Real-time signals from outside: the script engine's suspension signal and
// the two the app sends itself (the end of its signal thread, the word that
// it may stop) are dropped; the others are ignored. The app samples on and
// ends on SIGTERM as usual.
TEST_F(AppProcessTest, RealTimeSignalsFromOutsideLeaveTheAppRunning) {
  auto app = run();
  ASSERT_TRUE(app->waitForLog("[JS] Brookmesh script: launched without a notification"));
  ASSERT_TRUE(app->waitForLog("traffic sample taken"));
  const int signals[] = {SIGRTMIN + 8, SIGRTMIN + 1, SIGRTMIN + 2, SIGRTMIN, SIGRTMIN + 3, SIGRTMAX};
  for (size_t i = 0; i < std::size(signals); ++i) {
    SCOPED_TRACE(signals[i]);
    app->signal(signals[i]);
    // A signal taken after it shows that the process has dealt with this one
    // (a stopped process would take none). The two take turns, as a line
    // that repeats the one before it is only counted.
    const int probe = i % 2 == 0 ? SIGUSR1 : SIGUSR2;
    const std::string said = std::string(strsignal(probe)) + " received; ignored";
    const int before = app->count(said);
    app->signal(probe);
    ASSERT_TRUE(app->waitForLog(said, before + 1)) << app->log();
    EXPECT_NE(app->state(), 'T');
  }
  EXPECT_EQ(app->endBy(SIGTERM), 0) << app->log();
  EXPECT_EQ(app->count("Terminated received"), 1) << app->log();
}

// A termination signal as soon as the process has blocked it, while the app
// is anywhere in its start-up, still ends it cleanly.
TEST_F(AppProcessTest, TerminationDuringStartUpEndsTheAppWithStatusZero) {
  for (int launch = 0; launch < 20; ++launch) {
    SCOPED_TRACE(launch);
    auto app = run();
    ASSERT_TRUE(waitFor([&] { return app->blocked(SIGTERM); }));
    EXPECT_EQ(app->endBy(SIGTERM), 0) << app->log();
  }
}

// Without an interface server, each skipped report and check says so.
TEST_F(AppProcessTest, NoInterfaceServerIsLogged) {
  auto app = run({}, {"BROOKMESH_INTERFACE_SERVER="});
  EXPECT_TRUE(app->waitForLog("no interface server to send the traffic report to"));
  EXPECT_TRUE(app->waitForLog("no interface server to ask for an update"));
  EXPECT_EQ(app->endBy(SIGTERM), 0);
}

TEST_F(AppProcessTest, RemovedRootEndsTheAppAtItsNextSample) {
  auto app = run();
  ASSERT_TRUE(app->waitForLog("traffic sample taken"));
  // The app may be adding a file while the folder is emptied.
  ASSERT_TRUE(waitFor([&] {
    std::error_code ignored;
    fs::remove_all(deviceRoot_, ignored);
    return !fs::exists(deviceRoot_);
  }));
  EXPECT_EQ(app->waitForExit(), 1) << app->log();
  EXPECT_EQ(app->count("was removed; ending"), 1) << app->log();
}
