// The app's start-up and idle costs, each beside the least a process needs
// to run the same script bundle: bench_jsc_baseline, JavaScriptCore alone
// evaluating a stub of the script API, the bundle file and its entry. The
// time from starting each process to its entry running; the same evaluation
// warm in this process; and the resident memory of both after a minute idle
// (the app sampling every 10 seconds), with the app's thread count.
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
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ScriptApiStub.h"
#include "testsupport/LocalServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using benchstub::kEntryLine;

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
    // This process blocks the ending signals from its start, as the app
    // does; the child starts with none blocked, so that SIGTERM ends the
    // baseline too.
    pid_ = bench::spawnChild(std::move(argv), std::move(env), fds[1], fds[0]);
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

  // Resident kilobytes per mapped file, from /proc/PID/smaps; mappings of no
  // file (heaps, stacks, the engine's own memory) under "".
  std::map<std::string, long> residentKilobytesByFile() const {
    std::map<std::string, long> resident;
    std::ifstream smaps("/proc/" + std::to_string(pid_) + "/smaps");
    std::string line;
    std::string file;
    while (std::getline(smaps, line)) {
      if (line.starts_with("Rss:")) {
        resident[file] += std::stol(line.substr(4));
        continue;
      }
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, path;
      // A mapping's header: "start-end perms offset dev inode [path]".
      if (!(fields >> range >> perms >> offset >> device >> inode) || range.find('-') == std::string::npos ||
          perms.size() != 4) {
        continue;
      }
      std::getline(fields >> std::ws, path);
      file = path.starts_with("/") ? path : "";
    }
    return resident;
  }

  long threadCount() const {
    std::error_code error;
    long count = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
      ++count;
    }
    return count;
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

std::string bundlePath() { return (buildFolder() / "Brookmesh.app" / "main.jsbundle").string(); }

// The baseline process on the app's own bundle.
std::vector<std::string> baselineCommand() {
  return {(buildFolder() / "bench_jsc_baseline").string(), bundlePath()};
}

// Seconds from starting `command` (the app when empty) to its entry line.
double secondsToEntry(const std::string& root, const std::vector<std::string>& command) {
  const auto start = Clock::now();
  std::unique_ptr<App> process = command.empty() ? std::make_unique<App>(root) : std::make_unique<App>(command);
  if (!process->waitForLine(kEntryLine)) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The app and the baseline started in turn, so that both see the same load;
// the iteration time is the app's.
void BM_StartToEntry(benchmark::State& state) {
  TempRoot root;
  double app = 0;
  double bare = 0;
  for (auto _ : state) {
    const double appSeconds = secondsToEntry(root.path.string(), {});
    const double bareSeconds = secondsToEntry("", baselineCommand());
    if (appSeconds < 0 || bareSeconds < 0) {
      state.SkipWithError(appSeconds < 0 ? "the app's entry did not run" : "the baseline's entry did not run");
      return;
    }
    app += appSeconds;
    bare += bareSeconds;
    state.SetIterationTime(appSeconds);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["app_ms"] = app / n * 1000;
  state.counters["bare_ms"] = bare / n * 1000;
  state.counters["ratio"] = app / bare;
}
BENCHMARK(BM_StartToEntry)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The baseline's evaluation, warm: no library to load, no first context.
void BM_BareEvaluationToEntry(benchmark::State& state) {
  const std::string source = readFile(bundlePath());
  for (auto _ : state) {
    JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
    const bool ok = benchstub::evaluate(context, benchstub::kScriptApiStub) &&
                    benchstub::evaluate(context, source) && benchstub::evaluate(context, benchstub::kRunEntry);
    JSGlobalContextRelease(context);
    if (!ok) {
      state.SkipWithError("the bundle did not evaluate");
      return;
    }
  }
}
BENCHMARK(BM_BareEvaluationToEntry)->Unit(benchmark::kMillisecond);

// Resident memory of the app and of the baseline once their entries have
// run, and after a minute in which the app takes a sample every 10 seconds;
// the threads of both at both moments.
void BM_IdleResidentMemoryAndThreads(benchmark::State& state) {
  TempRoot root;
  for (auto _ : state) {
    App app(root.path.string());
    App bare(baselineCommand());
    if (!app.waitForLine(kEntryLine) || !bare.waitForLine(kEntryLine)) {
      state.SkipWithError("an entry did not run");
      return;
    }
    state.counters["app_rss_at_entry_kB"] = static_cast<double>(app.residentKilobytes());
    state.counters["bare_rss_at_entry_kB"] = static_cast<double>(bare.residentKilobytes());
    state.counters["app_threads_at_entry"] = static_cast<double>(app.threadCount());
    state.counters["bare_threads_at_entry"] = static_cast<double>(bare.threadCount());
    app.drainFor(std::chrono::seconds(60));
    const double appKilobytes = static_cast<double>(app.residentKilobytes());
    const double bareKilobytes = static_cast<double>(bare.residentKilobytes());
    state.counters["app_rss_idle_kB"] = appKilobytes;
    state.counters["bare_rss_idle_kB"] = bareKilobytes;
    state.counters["rss_ratio"] = appKilobytes / bareKilobytes;
    // What the app holds beyond the baseline: the files both map (the engine
    // and the system libraries under it), the files only the app maps (its
    // own code and the libraries of its other work), and memory of no file.
    const std::map<std::string, long> appFiles = app.residentKilobytesByFile();
    const std::map<std::string, long> bareFiles = bare.residentKilobytesByFile();
    double appShared = 0, bareShared = 0, appOnly = 0;
    for (const auto& [file, kilobytes] : appFiles) {
      if (file.empty()) continue;
      const auto other = bareFiles.find(file);
      if (other != bareFiles.end()) {
        appShared += static_cast<double>(kilobytes);
        bareShared += static_cast<double>(other->second);
      } else {
        appOnly += static_cast<double>(kilobytes);
      }
    }
    const auto anonymous = [](const std::map<std::string, long>& files) {
      const auto found = files.find("");
      return found == files.end() ? 0.0 : static_cast<double>(found->second);
    };
    state.counters["app_rss_idle_common_files_kB"] = appShared;
    state.counters["bare_rss_idle_common_files_kB"] = bareShared;
    state.counters["app_rss_idle_own_files_kB"] = appOnly;
    state.counters["app_rss_idle_no_file_kB"] = anonymous(appFiles);
    state.counters["bare_rss_idle_no_file_kB"] = anonymous(bareFiles);
    state.counters["app_threads_idle"] = static_cast<double>(app.threadCount());
    state.counters["bare_threads_idle"] = static_cast<double>(bare.threadCount());
    state.SetIterationTime(60);
  }
}
BENCHMARK(BM_IdleResidentMemoryAndThreads)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
