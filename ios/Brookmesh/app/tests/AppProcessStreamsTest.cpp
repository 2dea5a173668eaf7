// The brookmesh binary under what its caller gives it: standard streams that
// nobody reads or that are closed, and resource limits too small to run
// under.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "AppProcessTest.h"
#include "foundation/Files.h"
#include "foundation/ProgramStart.h"

extern char** environ;

namespace fs = std::filesystem;
using apptest::AppProcess;
using apptest::AppProcessTest;
using apptest::StandardError;
using apptest::waitFor;

// A reader that stops reading costs lines, never the app: it samples on,
// says how many lines it dropped once the reader reads again, and ends on
// SIGTERM while the reader has stopped once more.
TEST_F(AppProcessTest, StandardErrorThatNobodyReadsNeverStopsTheApp) {
  auto app = run({}, {}, StandardError::Pipe);
  ASSERT_GE(app->stderrPipe, 0);
  ASSERT_TRUE(waitFor([&] { return flowInfoRows() >= 2; }));
  // More lines than the log holds back, each logged once its signal is taken;
  // the two signals take turns, as a line that repeats the one before it is
  // only counted.
  for (int line = 0; line < 600; ++line) {
    const int signal = line % 2 == 0 ? SIGUSR1 : SIGUSR2;
    app->signal(signal);
    ASSERT_TRUE(waitFor([&] { return !app->pending(signal); }));
  }
  EXPECT_TRUE(waitFor([&] { return flowInfoRows() >= 3; }));

  fcntl(app->stderrPipe, F_SETFL, O_NONBLOCK);
  std::string read;
  auto drain = [&] {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(app->stderrPipe, chunk, sizeof chunk)) > 0) read.append(chunk, static_cast<size_t>(n));
  };
  EXPECT_TRUE(waitFor([&] {
    drain();
    if (!app->pending(SIGUSR2)) app->signal(SIGUSR2);  // a line after the reader is back
    return read.find("log lines were dropped while standard error was not read") != std::string::npos;
  })) << read;

  EXPECT_EQ(app->endBy(SIGTERM), 0);
}

// Standard error is a pipe that is full from the start and never read: the
// bundle still runs (it stores the traffic score for the widget), and
// SIGTERM ends the app (the log's writer gives up after 1 s) before its end
// would be cut short.
TEST_F(AppProcessTest, StandardErrorStalledFromStartToEndStopsNeitherTheBundleNorTheEnd) {
  const std::string scoreFile =
      deviceRoot_ + "/groups/group.brookmeshDefaults/Library/Preferences/group.brookmeshDefaults.json";
  auto app = run({}, {}, StandardError::Pipe);
  ASSERT_GE(app->stderrPipe, 0);
  ASSERT_TRUE(waitFor([&] {
    return platform::Files::readText(scoreFile).value_or("").find("nXQScore") != std::string::npos;
  }));
  ASSERT_TRUE(waitFor([&] { return flowInfoRows() >= 1; }));
  const auto signalled = std::chrono::steady_clock::now();
  EXPECT_EQ(app->endBy(SIGTERM), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, platform::ProgramStart::kEndLimit);
}

// Every line on standard error is a log line with its prefix: the script
// engine's own lines too (an option it does not know), and never the line it
// writes at every start about its suspension signal.
TEST_F(AppProcessTest, EveryLineOnStandardErrorCarriesTheLogPrefix) {
  auto app = run({}, {"JSC_unknownOptionOfATest=1"});
  ASSERT_TRUE(app->waitForLog("[JS] Brookmesh script: launched without a notification"));
  ASSERT_TRUE(app->waitForLog("traffic sample taken"));
  EXPECT_EQ(app->endBy(SIGTERM), 0);
  const std::regex logLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} brookmesh\[\d+\] .*)");
  std::istringstream lines(app->log());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(std::regex_match(line, logLine)) << line;
  }
  EXPECT_GT(count, 10);
  EXPECT_EQ(app->count("] ERROR: invalid option: JSC_unknownOptionOfATest=1\n"), 1) << app->log();
  EXPECT_EQ(app->count("JSC_SIGNAL_FOR_GC"), 0) << app->log();
}

// With its standard streams closed, the app's files do not take their
// descriptors: the log goes nowhere, not into the lock file.
TEST_F(AppProcessTest, ClosedStandardStreamsAreNotTakenByTheAppsFiles) {
  auto app = run({}, {}, StandardError::Closed);
  ASSERT_TRUE(waitFor([&] { return flowInfoRows() >= 1; }));
  EXPECT_EQ(fs::file_size(deviceRoot_ + "/brookmesh.lock"), 0u);
  EXPECT_EQ(app->endBy(SIGTERM), 0);
  EXPECT_EQ(fs::file_size(deviceRoot_ + "/brookmesh.lock"), 0u);
}

// Limits the app cannot run under are named in one line, status 1, instead
// of an abort or a crash.
TEST_F(AppProcessTest, LimitsTooSmallToRunUnderAreSaidInOneLine) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer itself needs more address space than these limits give";
#endif
  struct Case {
    std::string limit;
    std::string said;
  };
  const Case cases[] = {
      {"-v 1048576", "the address-space limit (ulimit -v) is 1048576 KiB"},
      {"-v 4194304", "the address-space limit (ulimit -v) is 4194304 KiB"},
      {"-s 64", "the stack limit (ulimit -s) is 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::string output = root_.path() + "/limits.log";
    const std::string command = "ulimit " + c.limit + " && exec '" + std::string(BROOKMESH_BINARY) + "' --root '" +
                                deviceRoot_ + "' >'" + output + "' 2>&1";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    ASSERT_TRUE(waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string said = platform::Files::readText(output).value_or("");
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("brookmesh: cannot run under the limits given: " + c.said), std::string::npos) << said;
  }
}
