// The brookmesh binary from outside: run on a temporary device root against a
// local interface server, driven by signals, files in the push inbox and its
// command line, and watched through its log, its traffic database and what
// the server receives.
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/support/FakeInterfaceServer.h"
#include "updater/tests/XQUpdateUtilsTestSupport.h"
#include "foundation/Files.h"
#include "foundation/RunLoop.h"
#include "testsupport/FlowInfoRows.h"
#include "testsupport/TempDeviceRoot.h"

extern char** environ;

namespace fs = std::filesystem;
using platform::RunLoop;

namespace {

constexpr double kTimeout = 60;

bool waitFor(const std::function<bool()>& condition) { return RunLoop::main().runUntil(condition, kTimeout); }

// Where a run's standard error goes: a file (the log that tests read), a
// pipe whose reader `stderrPipe` the test holds, or nowhere (closed, with
// standard output and input).
enum class StandardError { File, Pipe, Closed };

// One run of the binary, its standard output and error going to a file.
class AppProcess {
 public:
  AppProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
             std::string logPath, StandardError errors = StandardError::File)
      : logPath_(std::move(logPath)) {
    std::vector<std::string> argv{BROOKMESH_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvPointers;
    for (auto& argument : argv) argvPointers.push_back(argument.data());
    argvPointers.push_back(nullptr);

    // The given entries replace inherited ones of the same name.
    auto overridden = [&](const std::string& entry) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      return std::any_of(environment.begin(), environment.end(), [&](const auto& e) { return e.starts_with(name); });
    };
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (!text.starts_with("BROOKMESH_") && !overridden(text)) env.push_back(text);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envPointers;
    for (auto& entry : env) envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeEnds[2] = {-1, -1};
    switch (errors) {
      case StandardError::File:
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        break;
      case StandardError::Pipe:
        // The smallest pipe there is, full before the app writes a line.
        if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) == 0) {
          fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
          const std::string filler(4096, '.');
          while (write(pipeEnds[1], filler.data(), filler.size()) > 0) {
          }
          fcntl(pipeEnds[1], F_SETFL, 0);
          posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
          stderrPipe = pipeEnds[0];
        }
        break;
      case StandardError::Closed:
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) posix_spawn_file_actions_addclose(&actions, fd);
        break;
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2, SIGTSTP, SIGCONT}) {
      sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, argvPointers.data(), envPointers.data()) != 0) {
      pid_ = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  }

  ~AppProcess() {
    if (pid_ > 0 && !exitStatus_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stderrPipe >= 0) close(stderrPipe);
  }

  int stderrPipe = -1;

  bool started() const { return pid_ > 0; }
  std::string log() const { return platform::Files::readText(logPath_).value_or(""); }
  int count(const std::string& text) const {
    const std::string all = log();
    int found = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
    return found;
  }
  bool waitForLog(const std::string& text, int times = 1) const {
    return waitFor([&] { return count(text) >= times; });
  }
  void signal(int signal) const { kill(pid_, signal); }

  // The state letter of /proc/<pid>/stat: 'T' while stopped.
  char state() const {
    auto stat = platform::Files::readText("/proc/" + std::to_string(pid_) + "/stat");
    if (!stat) return '?';
    size_t close = stat->rfind(')');
    return close == std::string::npos || close + 2 >= stat->size() ? '?' : (*stat)[close + 2];
  }

  // Whether `signal` waits in the process's shared pending set, not yet
  // taken by the process.
  bool pending(int signal) const { return inSignalMask("ShdPnd:", signal); }
  // Whether the process's main thread blocks `signal`.
  bool blocked(int signal) const { return inSignalMask("SigBlk:", signal); }

  bool inSignalMask(const std::string& field, int signal) const {
    auto status = platform::Files::readText("/proc/" + std::to_string(pid_) + "/status");
    size_t at = status ? status->find(field) : std::string::npos;
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::stoull(status->substr(at + field.size()), nullptr, 16);
    return (mask >> (signal - 1)) & 1;
  }

  // The exit status once the process has exited by itself.
  std::optional<int> waitForExit() {
    waitFor([this] {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) exitStatus_ = status;
      return exitStatus_.has_value();
    });
    if (!exitStatus_ || !WIFEXITED(*exitStatus_)) return std::nullopt;
    return WEXITSTATUS(*exitStatus_);
  }

 private:
  std::string logPath_;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};

class AppProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deviceRoot_ = root_.path() + "/device";
    fs::create_directories(deviceRoot_);
    // Whatever the umask of the test: a root others can write is refused.
    fs::permissions(deviceRoot_, fs::perms::owner_all);
  }

  std::unique_ptr<AppProcess> run(std::vector<std::string> arguments = {},
                                  std::vector<std::string> environment = {},
                                  StandardError errors = StandardError::File) {
    arguments.insert(arguments.begin(), {"--root", deviceRoot_});
    const bool serverGiven = std::any_of(environment.begin(), environment.end(), [](const auto& e) {
      return e.starts_with("BROOKMESH_INTERFACE_SERVER=");
    });
    if (!serverGiven) environment.push_back("BROOKMESH_INTERFACE_SERVER=" + server_.url());
    auto process =
        std::make_unique<AppProcess>(arguments, environment, root_.path() + "/run" + std::to_string(++runs_) + ".log",
                                     errors);
    EXPECT_TRUE(process->started());
    return process;
  }

  // The names in the device root, sorted.
  std::vector<std::string> rootEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(deviceRoot_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string appCachePath() const {
    return deviceRoot_ + "/containers/com.zandorveth.Brookmesh/Library/Caches/XQJsCache";
  }

  int flowInfoRows() const {
    return testsupport::countFlowInfoRows(deviceRoot_ + "/containers/com.zandorveth.Brookmesh/Documents/XQInfo.sqlite");
  }

  // Publishes `script` as an encrypted bundle archive and offers it to the
  // next update check.
  void publishBundle(const std::string& script) {
    publishArchive({{"main.jsbundle", script}, {"assets/published.png", "image"}});
  }

  // Publishes an archive of `entries`, whatever they are, in the same way.
  void publishArchive(const std::vector<updatetest::ZipEntry>& entries) {
    const std::string zipPath = root_.path() + "/published.zip";
    fs::remove(zipPath);
    ASSERT_TRUE(updatetest::writeZip(zipPath, entries));
    server_.publishArchive(updatetest::readFile(zipPath));
  }

  std::string writeFile(const std::string& name, const std::string& content) const {
    const std::string path = root_.path() + "/" + name;
    std::ofstream(path) << content;
    return path;
  }

  testsupport::TempDeviceRoot root_;
  apptest::FakeInterfaceServer server_;
  std::string deviceRoot_;
  int runs_ = 0;
};

}  // namespace

TEST_F(AppProcessTest, SamplesAndReportsWhileActiveAndFollowsTheSignals) {
  std::ofstream(deviceRoot_ + "/device.json") << R"({
    "location": {"fixes": [{"latitude": 30.27, "longitude": 120.15}]},
    "geocoding": {"places": [{"latitude": 30.27, "longitude": 120.15, "province": "Zhejiang"}]}
  })";
  auto app = run();

  // The launch report arrives holding the first sample.
  ASSERT_TRUE(server_.waitForRequests("Meterwise_ReportMonitorRecord", 1, kTimeout));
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
  EXPECT_TRUE(server_.waitForRequests("Meterwise_ReportMonitorRecord", reportsWhileStopped + 1, kTimeout));
  EXPECT_GT(flowInfoRows(), rowsWhileStopped);

  app->signal(SIGTERM);
  EXPECT_EQ(app->waitForExit(), 0);
  EXPECT_EQ(app->count("Terminated received; ending"), 1);
}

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
  EXPECT_EQ(first->count("running script bundle " + fs::path(BROOKMESH_BINARY).parent_path().string() +
                         "/Brookmesh.app/main.jsbundle"),
            1);
  first->signal(SIGTERM);
  EXPECT_EQ(first->waitForExit(), 0);

  auto second = run();
  EXPECT_TRUE(second->waitForLog("[JS] published bundle 2.0 running"));
  EXPECT_EQ(second->count("running script bundle " + deviceRoot_ +
                          "/containers/com.zandorveth.Brookmesh/Library/Caches/XQJsCache/index.ios.bundle"),
            1);
  // A launch that applied a waiting bundle does not check again.
  EXPECT_EQ(second->count("updateCheckResult:"), 0);
  EXPECT_EQ(server_.requests("Corvana_GetAppUpdateFile"), 1);
  second->signal(SIGINT);
  EXPECT_EQ(second->waitForExit(), 0);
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

// Archives that once ended the process or left it a bundle that never came:
// the app survives them, reports 8 and keeps running its bundle.
TEST_F(AppProcessTest, HostileArchiveLeavesTheAppRunningItsBundle) {
  const std::string cache = deviceRoot_ + "/containers/com.zandorveth.Brookmesh/Library/Caches/XQJsCache";
  const std::string ownBundle = fs::path(BROOKMESH_BINARY).parent_path().string() + "/Brookmesh.app/main.jsbundle";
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publishArchive(c.entries);
    auto app = run({}, {"BROOKMESH_MAX_BUNDLE_UNPACKED_BYTES=1048576"});
    EXPECT_TRUE(app->waitForLog("updateCheckResult:8"));
    EXPECT_EQ(app->count("updateCheckResult:"), 5);
    EXPECT_EQ(app->count(c.logged), 1);
    EXPECT_EQ(app->count("running script bundle " + ownBundle), 1);
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(), 0);
    EXPECT_FALSE(fs::exists(cache + "/main.jsbundle"));
    EXPECT_FALSE(fs::exists(cache + "/version"));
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
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(), 0);
    EXPECT_EQ(app->count("device.json: refused"), 1);
  }
}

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

  app->signal(SIGTERM);
  EXPECT_EQ(app->waitForExit(), 0);
  auto next = run({"Brookmesh://third"});
  EXPECT_TRUE(next->waitForLog("launching on device root"));
  EXPECT_TRUE(next->waitForLog("ShareClient handleOpenURL: Brookmesh://third"));
  next->signal(SIGINT);
  EXPECT_EQ(next->waitForExit(), 0);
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
  app->signal(SIGTERM);
  EXPECT_EQ(app->waitForExit(), 0);
  EXPECT_EQ(app->count("openURL: started"), 0);
}

// SIGTSTP and SIGCONT with no gap between them, in either order: the last
// one decides whether the process ends up running or stopped. (A SIGCONT
// that comes while the SIGTSTP is still pending makes the kernel discard the
// SIGTSTP; either way the app ends up active.)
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
  for (const Case& c : cases) {
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      const int activations = app->count(active);
      const int backgrounds = app->count(background);
      app->signal(SIGTSTP);
      ASSERT_TRUE(c.sendContinueWhen(backgrounds));
      app->signal(SIGCONT);
      ASSERT_TRUE(app->waitForLog(active, activations + 1)) << "state " << app->state() << "\n" << app->log();
      EXPECT_NE(app->state(), 'T');
    }
  }
  app->signal(SIGCONT);
  app->signal(SIGTSTP);
  EXPECT_TRUE(waitFor([&] { return app->state() == 'T'; }));
  const int activations = app->count(active);
  app->signal(SIGCONT);
  EXPECT_TRUE(app->waitForLog(active, activations + 1));
  app->signal(SIGTERM);
  EXPECT_EQ(app->waitForExit(), 0);
}

// Without an interface server, each skipped report and check says so.
TEST_F(AppProcessTest, NoInterfaceServerIsLogged) {
  auto app = run({}, {"BROOKMESH_INTERFACE_SERVER="});
  EXPECT_TRUE(app->waitForLog("no interface server to send the traffic report to"));
  EXPECT_TRUE(app->waitForLog("no interface server to ask for an update"));
  app->signal(SIGTERM);
  EXPECT_EQ(app->waitForExit(), 0);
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

// A folder of the layout that is a link to a private folder is used, and
// through the folder opened at start.
TEST_F(AppProcessTest, PushFolderLinkedToAPrivateFolderIsFollowed) {
  const std::string elsewhere = root_.path() + "/private-push";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  fs::create_directory_symlink(elsewhere, deviceRoot_ + "/push");
  auto app = run();
  ASSERT_TRUE(app->waitForLog("traffic sample taken"));
  std::ofstream(elsewhere + "/.linked") << R"({"aps":{"alert":"through a link"}})";
  fs::rename(elsewhere + "/.linked", elsewhere + "/linked.json");
  EXPECT_TRUE(app->waitForLog("Push inbox: delivering linked.json"));
  app->signal(SIGTERM);
  EXPECT_EQ(app->waitForExit(), 0);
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
  app->signal(SIGTERM);
  EXPECT_EQ(app->waitForExit(), 0);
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

// The version file and the cached bundle are local files like any other: one
// that is no plain file counts as absent, with one line, and the built-in
// bundle runs.
TEST_F(AppProcessTest, VersionOrCachedBundleThatIsNoPlainFileCountsAsAbsent) {
  const std::string ownBundle = fs::path(BROOKMESH_BINARY).parent_path().string() + "/Brookmesh.app/main.jsbundle";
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
    EXPECT_EQ(app->count("running script bundle " + ownBundle), 1);
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(), 0);
  }
}

// The inbox follows ROOT/push when it is replaced: one line, and files in
// the new folder, those already there too, are delivered.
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
    EXPECT_TRUE(app->waitForLog("Push inbox: " + push + " was replaced; watching the new folder", ++replaced));
    std::ofstream(push + "/.next") << notification;
    fs::rename(push + "/.next", push + "/next" + std::to_string(replaced) + ".json");
    EXPECT_TRUE(app->waitForLog("Push inbox: delivering next" + std::to_string(replaced) + ".json"));
  }
  EXPECT_TRUE(app->waitForLog("Push inbox: delivering waiting.json"));
  EXPECT_TRUE(fs::is_empty(deviceRoot_ + "/push.old"));
  app->signal(SIGTERM);
  EXPECT_EQ(app->waitForExit(), 0);
  EXPECT_EQ(app->count(" was replaced; watching the new folder"), replaced);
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
  app->signal(SIGTERM);
  EXPECT_EQ(app->waitForExit(), 0);
}

// A cache folder that is a link to a private folder is used: the update
// lands in the link's target and runs from there at the next launch.
TEST_F(AppProcessTest, CacheFolderLinkedToAPrivateFolderTakesTheUpdate) {
  const std::string elsewhere = root_.path() + "/private-cache";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  fs::create_directories(fs::path(appCachePath()).parent_path());
  fs::create_directory_symlink(elsewhere, appCachePath());
  publishBundle("Bridge.registerApp('Brookmesh', function () { console.log('linked cache bundle running'); });\n");

  auto first = run();
  EXPECT_TRUE(first->waitForLog("updateCheckResult:9"));
  first->signal(SIGTERM);
  EXPECT_EQ(first->waitForExit(), 0);
  EXPECT_TRUE(fs::exists(elsewhere + "/main.jsbundle"));

  auto second = run();
  EXPECT_TRUE(second->waitForLog("[JS] linked cache bundle running"));
  second->signal(SIGTERM);
  EXPECT_EQ(second->waitForExit(), 0);
  EXPECT_TRUE(fs::is_symlink(appCachePath()));
  EXPECT_TRUE(fs::exists(elsewhere + "/index.ios.bundle"));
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

// A termination signal as soon as the process has blocked it, while the app
// is anywhere in its start-up, still ends it cleanly.
TEST_F(AppProcessTest, TerminationDuringStartUpEndsTheAppWithStatusZero) {
  for (int launch = 0; launch < 20; ++launch) {
    SCOPED_TRACE(launch);
    auto app = run();
    ASSERT_TRUE(waitFor([&] { return app->blocked(SIGTERM); }));
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(), 0) << app->log();
  }
}

// A reader that stops reading costs lines, never the app: it samples on,
// says how many lines it dropped once the reader reads again, and ends on
// SIGTERM while the reader has stopped once more.
TEST_F(AppProcessTest, StandardErrorThatNobodyReadsNeverStopsTheApp) {
  auto app = run({}, {}, StandardError::Pipe);
  ASSERT_GE(app->stderrPipe, 0);
  ASSERT_TRUE(waitFor([&] { return flowInfoRows() >= 2; }));
  // More lines than the log holds back, each logged once its signal is taken.
  for (int line = 0; line < 600; ++line) {
    app->signal(SIGUSR1);
    ASSERT_TRUE(waitFor([&] { return !app->pending(SIGUSR1); }));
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

  app->signal(SIGTERM);
  EXPECT_EQ(app->waitForExit(), 0);
}

// With its standard streams closed, the app's files do not take their
// descriptors: the log goes nowhere, not into the lock file.
TEST_F(AppProcessTest, ClosedStandardStreamsAreNotTakenByTheAppsFiles) {
  auto app = run({}, {}, StandardError::Closed);
  ASSERT_TRUE(waitFor([&] { return flowInfoRows() >= 1; }));
  EXPECT_EQ(fs::file_size(deviceRoot_ + "/brookmesh.lock"), 0u);
  app->signal(SIGTERM);
  EXPECT_EQ(app->waitForExit(), 0);
  EXPECT_EQ(fs::file_size(deviceRoot_ + "/brookmesh.lock"), 0u);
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
  app->signal(SIGTERM);
  EXPECT_EQ(app->waitForExit(), 0);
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
