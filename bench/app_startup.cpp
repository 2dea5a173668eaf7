// The app's start-up and idle costs: the time from starting the brookmesh
// process to its script bundle's registered entry running, beside a bare
// JavaScriptCore evaluation of the same bundle file (a fresh context, a stub
// of the script API, the file evaluated and its entry called), both in a
// process of its own started the same way and warm in this process; and the
// app's resident memory after a minute of idle sampling.
#include <benchmark/benchmark.h>

#include <JavaScriptCore/JavaScript.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/LocalServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kEntryLine = "Brookmesh script: entry running";

fs::path buildFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An interface server that offers no update and takes every report.
testsupport::LocalServer& interfaceServer() {
  static testsupport::LocalServer* server = [] {
    auto* s = new testsupport::LocalServer();
    s->server().Post("/interface.php", [](const httplib::Request& request, httplib::Response& response) {
      const bool check = request.body.find("Corvana_GetAppUpdateFile") != std::string::npos;
      response.set_content(check ? R"({"data":{"isUpdate":false}})" : R"({"data":{}})", "application/json");
    });
    s->start();
    return s;
  }();
  return *server;
}

// A process, brookmesh by default, whose log comes through a pipe.
class App {
 public:
  explicit App(const std::string& root) : App({(buildFolder() / "brookmesh").string(), "--root", root}) {}

  explicit App(std::vector<std::string> argv) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string(*entry).starts_with("BROOKMESH_")) env.emplace_back(*entry);
    }
    env.push_back("BROOKMESH_INTERFACE_SERVER=" + interfaceServer().url());
    std::vector<char*> args;
    std::vector<char*> envp;
    for (auto& a : argv) args.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    log_ = fds[0];
  }

  ~App() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (log_ >= 0) close(log_);
  }

  // Reads the log until a line holds `text`; false on end of output or
  // after `timeoutSeconds`.
  bool waitForLine(const std::string& text, double timeoutSeconds = 60) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    char buffer[4096];
    while (Clock::now() < deadline) {
      if (seen_.find(text) != std::string::npos) return true;
      pollfd pfd{log_, POLLIN, 0};
      if (poll(&pfd, 1, 100) <= 0) continue;
      ssize_t n = read(log_, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen_.append(buffer, static_cast<size_t>(n));
    }
    return false;
  }

  // Keeps the pipe drained so that the process never blocks on its log.
  void drainFor(std::chrono::seconds duration) {
    const auto end = Clock::now() + duration;
    char buffer[4096];
    while (Clock::now() < end) {
      pollfd pfd{log_, POLLIN, 0};
      if (poll(&pfd, 1, 200) > 0 && read(log_, buffer, sizeof buffer) <= 0) return;
    }
  }

  long residentKilobytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int log_ = -1;
  std::string seen_;
};

struct TempRoot {
  fs::path path;
  TempRoot() {
    std::string pattern = "/tmp/brookmesh-bench-XXXXXX";
    path = mkdtemp(pattern.data());
  }
  ~TempRoot() { fs::remove_all(path); }
};

void BM_ProcessStartToEntry(benchmark::State& state) {
  TempRoot root;
  for (auto _ : state) {
    const auto start = Clock::now();
    App app(root.path.string());
    if (!app.waitForLine(kEntryLine)) {
      state.SkipWithError("the entry did not run");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_ProcessStartToEntry)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The script API the bundle uses, with no native side.
constexpr const char* kStubPrelude = R"JS(
var console = { log: function () {}, warn: function () {}, error: function () {} };
var Bridge = {
  modules: {
    XQJPushInterface: { getPushInfos: function (cb) { cb({ isLaunch: '0', userInfos: {} }); } },
    DeviceHelper: { getLocation: function (cb) { cb(''); } }
  },
  constants: {},
  entries: {},
  addListener: function () { return { remove: function () {} }; },
  registerApp: function (name, fn) { Bridge.entries[name] = fn; }
};
)JS";

constexpr const char* kBareEvaluationFlag = "--bare-evaluation";

bool evaluate(JSGlobalContextRef context, const std::string& source) {
  JSStringRef script = JSStringCreateWithUTF8CString(source.c_str());
  JSValueRef exception = nullptr;
  JSEvaluateScript(context, script, nullptr, nullptr, 1, &exception);
  JSStringRelease(script);
  return exception == nullptr;
}

// Evaluates the app's bundle in a fresh context and runs its entry; the
// context is the caller's to release.
bool evaluateBundle(JSGlobalContextRef context) {
  const std::string source = readFile(buildFolder() / "Brookmesh.app" / "main.jsbundle");
  return evaluate(context, kStubPrelude) && evaluate(context, source) &&
         evaluate(context, "Bridge.entries.Brookmesh({ rootTag: 1, initialProps: {} });");
}

// This binary started with kBareEvaluationFlag: the bare evaluation alone,
// with a line once the entry has run, like the app's.
int bareEvaluationProcess() {
  if (!evaluateBundle(JSGlobalContextCreate(nullptr))) return 1;
  std::fprintf(stderr, "%s\n", kEntryLine);
  std::fflush(stderr);
  pause();  // until the benchmark ends it, as it ends the app
  return 0;
}

void BM_BareProcessStartToEntry(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    App bare({fs::read_symlink("/proc/self/exe").string(), kBareEvaluationFlag});
    if (!bare.waitForLine(kEntryLine)) {
      state.SkipWithError("the bare evaluation failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_BareProcessStartToEntry)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BareEvaluationToEntry(benchmark::State& state) {
  for (auto _ : state) {
    JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
    const bool ok = evaluateBundle(context);
    JSGlobalContextRelease(context);
    if (!ok) {
      state.SkipWithError("the bundle did not evaluate");
      return;
    }
  }
}
BENCHMARK(BM_BareEvaluationToEntry)->Unit(benchmark::kMillisecond);

// Resident memory once the entry has run, and after a minute in which the
// sampler takes a sample every 10 seconds.
void BM_ResidentMemoryAfterAMinuteIdle(benchmark::State& state) {
  TempRoot root;
  for (auto _ : state) {
    App app(root.path.string());
    if (!app.waitForLine(kEntryLine)) {
      state.SkipWithError("the entry did not run");
      return;
    }
    state.counters["rss_at_entry_kB"] = static_cast<double>(app.residentKilobytes());
    app.drainFor(std::chrono::seconds(60));
    state.counters["rss_after_minute_kB"] = static_cast<double>(app.residentKilobytes());
    state.SetIterationTime(60);
  }
}
BENCHMARK(BM_ResidentMemoryAfterAMinuteIdle)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == kBareEvaluationFlag) return bareEvaluationProcess();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
