// The app over a long life: build-bench/brookmesh runs bench/soak/soak.jsbundle
// (a steady mix of module calls, timers, storage, notifications, promises)
// against a local interface server, and is driven from outside: a push file
// every 3 s, a URL handed over every 4 s, SIGTSTP then SIGCONT every 90 s, a
// widget snapshot every 30 s; the bundle throws a fatal error three times,
// every 450 s (each reloads the script layer). Every 10 s it samples the
// process's resident and anonymous memory, threads, descriptors and the size
// of every file under the device root. After the warm-up it fits a straight
// line to each and reports the growth per hour with the fit's r².
//
// BROOKMESH_SOAK_SECONDS sets the run's length (1800 by default); the warm-up
// is its first sixth, at most 5 minutes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "testsupport/LocalServer.h"

// The process's own environment, which childEnvironment copies for every child it starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Must match the app's log text exactly: readLog counts every line containing it, and BM_Soak
// waits for its first appearance before starting the clock.
constexpr const char* kEntryLine = "Brookmesh script: entry running";
// Intervals in seconds, measured from the moment the entry line was seen; each event is
// rescheduled on its own fixed grid in BM_Soak.
constexpr double kSampleSeconds = 10;
constexpr double kPushSeconds = 3;
constexpr double kHandOffSeconds = 4;
constexpr double kSnapshotSeconds = 30;
constexpr double kSuspendSeconds = 90;
// Caps the warm-up: BM_Soak takes min(300, total / 6), so 1800 s gives 300 s and 600 s gives 100
// s.
constexpr double kMaxWarmUpSeconds = 300;

// The folder holding this benchmark binary, where brookmesh, gaugelet and soak.jsbundle are looked
// up.
fs::path buildFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

double soakSeconds() {
  const char* text = std::getenv("BROOKMESH_SOAK_SECONDS");
  // atof yields 0 for text that is not a number, so "abc", "0" or "-5" all fall back to 1800 s;
  // "900" gives 900 s.
  const double seconds = text ? std::atof(text) : 0;
  return seconds > 0 ? seconds : 1800;
}

// An interface server that offers no update and takes every report.
class InterfaceServer {
 public:
  InterfaceServer() {
    // A body naming the update-check call gets isUpdate false; any other POST is counted as a
    // report and answered with empty data.
    server_.server().Post("/interface.php", [this](const httplib::Request& request, httplib::Response& response) {
      const bool check = request.body.find("Corvana_GetAppUpdateFile") != std::string::npos;
      if (!check) ++reports;
      response.set_content(check ? R"({"data":{"isUpdate":false}})" : R"({"data":{}})", "application/json");
    });
    server_.start();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // Atomic because the server's threads increment it while BM_Soak reads it at the end.
  std::atomic<long> reports{0};

 private:
  testsupport::LocalServer server_;
};

// Every inherited BROOKMESH_ variable is dropped, including the soak settings, so the only one the
// children see is the address of the local server.
std::vector<std::string> childEnvironment(const std::string& serverURL) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string(*entry).starts_with("BROOKMESH_")) env.emplace_back(*entry);
  }
  env.push_back("BROOKMESH_INTERFACE_SERVER=" + serverURL);
  return env;
}

// Blocks until the child exits; stderr and stdout go to /dev/null. Returns the exit code, or -1
// when spawning or waiting fails or a signal ended the child.
int runToEnd(std::vector<std::string> argv, const std::vector<std::string>& env) {
  pid_t pid = bench::spawnChild(std::move(argv), env, -1);
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The app, its log read by a thread of its own so that it never waits on
// the pipe; the lines that the benchmark waits for or counts are kept.
class SoakApp {
 public:
  SoakApp(const std::string& root, const std::vector<std::string>& env) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of the hand-off and snapshot children started later. If the
    // pipe fails, pid_ stays -1 with no reader thread, and BM_Soak reports that the entry did not
    // run.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = bench::spawnChild({(buildFolder() / "brookmesh").string(), "--root", root}, env, fds[1], fds[0]);
    // Only the child keeps the write end open, so the reader sees end of file once the app exits.
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] { readLog(fd); });
  }

  ~SoakApp() {
    if (pid_ > 0) {
      // A stopped process holds SIGTERM pending, so SIGCONT goes first in case the app was left
      // stopped by suspendAndResume.
      kill(pid_, SIGCONT);
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    // The reader ends on end of file after the app is reaped, so this join does not wait on a live
    // pipe.
    if (reader_.joinable()) reader_.join();
  }

  pid_t pid() const { return pid_; }

  // operator[] inserts zero for text not yet seen, so any text not seen yet counts 0.
  int count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[text];
  }

  // Waits until `text` has been seen `times` times; false after `seconds`.
  bool waitFor(const std::string& text, int times, double seconds) {
    // Checks every 50 ms; the count is cumulative, so it returns true at once if `times` was
    // reached earlier.
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
      if (count(text) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  char state() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter comes two characters after the last ')', since the command name in
    // parentheses may itself hold spaces or ')'. For "1234 (brookmesh) T 1 ..." this gives 'T',
    // meaning stopped; '?' means the file was unreadable.
    size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
  }

 private:
  // Runs on reader_ until the pipe reports end of file or an error, then closes the read end. A
  // last line with no newline is never counted.
  void readLog(int fd) {
    static const char* const watched[] = {kEntryLine, "FatalJSException", "Reloading script bundle",
                                          "received; ending"};
    std::string pending;
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        // Each complete line is checked against every watched text and can raise several counts.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const char* text : watched) {
          if (pending.compare(0, end, text) == 0 || pending.substr(0, end).find(text) != std::string::npos) {
            ++counts_[text];
          }
        }
        // Removes the line together with its newline; the bytes after it stay in pending for the
        // next round.
        pending.erase(0, end + 1);
      }
    }
    close(fd);
  }

  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  // Shared by the reader thread and the benchmark thread; always accessed under mutex_.
  std::map<std::string, int> counts_;
};

struct TempRoot {
  fs::path path;
  TempRoot() {
    std::string pattern = "/tmp/brookmesh-soak-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so each run gets a fresh folder; the destructor
    // removes the whole tree.
    path = mkdtemp(pattern.data());
  }
  ~TempRoot() { fs::remove_all(path); }
};

// Places the soak bundle where the app runs a downloaded bundle from.
bool installBundle(const fs::path& root) {
  const fs::path cache = root / "containers/com.zandorveth.Brookmesh/Library/Caches/XQJsCache";
  std::error_code error;
  fs::create_directories(cache, error);
  // Sets owner-only permissions on every folder from the cache up to, but excluding, root, then on
  // root itself. The first error stops the walk and makes the function return false.
  for (fs::path p = cache; p != root && !error; p = p.parent_path()) {
    fs::permissions(p, fs::perms::owner_all, error);
  }
  fs::permissions(root, fs::perms::owner_all, error);
  std::ifstream in(buildFolder() / "soak.jsbundle", std::ios::binary);
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing or unreadable bundle file reads as empty.
  if (source.empty()) return false;
  // BROOKMESH_SOAK_TICK_MS quickens the mix, to bring out a growth sooner.
  const std::string pace = "var SOAK_TICK_MS = 1000;";
  // Read from this process, not passed to the app. Only the first exact occurrence is replaced,
  // and the value is inserted verbatim: 100 gives "var SOAK_TICK_MS = 100;".
  const char* tick = std::getenv("BROOKMESH_SOAK_TICK_MS");
  const size_t at = source.find(pace);
  if (tick && at != std::string::npos) source.replace(at, pace.size(), "var SOAK_TICK_MS = " + std::string(tick) + ";");
  // The temporary stream is flushed and closed at the end of the statement, before the mode is set
  // to 0600.
  std::ofstream(cache / "index.ios.bundle", std::ios::binary) << source;
  fs::permissions(cache / "index.ios.bundle", fs::perms::owner_read | fs::perms::owner_write, error);
  return !error;
}

// One sample: seconds since the entry, kilobytes from /proc status, counts of tasks and open
// descriptors, and each regular file's size keyed by its path relative to the root.
struct Sample {
  double seconds;
  double rssKiB;
  double anonymousKiB;
  double threads;
  double descriptors;
  std::map<std::string, double> fileBytes;
};

double statusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // atof skips the spaces after the label and stops at " kB". The result is -1 when the field is
    // absent, for example once the process is gone.
    if (line.starts_with(field)) return std::atof(line.c_str() + field.size());
  }
  return -1;
}

double entriesIn(const fs::path& folder) {
  std::error_code error;
  double count = 0;
  // An unreadable folder counts 0. The result is a double so that it can be fitted directly.
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

std::map<std::string, double> filesUnder(const fs::path& root) {
  std::map<std::string, double> sizes;
  std::error_code error;
  // The first error, such as a folder vanishing mid-walk, ends the walk with the sizes gathered so
  // far. Relative keys let the same file be matched across samples.
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::error_code sizeError;
    if (!it->is_regular_file(sizeError)) continue;
    const auto size = it->file_size(sizeError);
    if (!sizeError) sizes[fs::relative(it->path(), root).string()] = static_cast<double>(size);
  }
  return sizes;
}

Sample sample(pid_t pid, const fs::path& root, double seconds) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  return Sample{seconds,           statusKiB(pid, "VmRSS:"),  statusKiB(pid, "RssAnon:"),
                entriesIn(proc / "task"), entriesIn(proc / "fd"), filesUnder(root)};
}

struct Fit {
  // Both values stay 0 when there are fewer than two points or all x are equal.
  double perHour = 0;
  double r2 = 0;
};

// Least squares over (seconds, value): the slope per hour and r².
Fit fit(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  if (n < 2) return {};
  double mx = 0, my = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    mx += x[i] / n;
    my += y[i] / n;
  }
  double sxx = 0, sxy = 0, syy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    sxy += (x[i] - mx) * (y[i] - my);
    syy += (y[i] - my) * (y[i] - my);
  }
  if (sxx == 0) return {};
  Fit result;
  // The slope per second is scaled to per hour. For (0,100), (10,101), (20,102): mx=10, sxx=200
  // and sxy=20 give 0.1/s, that is 360/h, and r² = 400/(200·2) = 1.
  result.perHour = sxy / sxx * 3600;
  // A flat series counts as a perfect fit, with r² of 1.
  result.r2 = syy == 0 ? 1 : sxy * sxy / (sxx * syy);
  return result;
}

// Takes a plain function pointer, so only captureless lambdas can be passed, as BM_Soak does.
Fit fitOf(const std::vector<Sample>& samples, double (*value)(const Sample&)) {
  std::vector<double> x, y;
  for (const Sample& s : samples) {
    x.push_back(s.seconds);
    y.push_back(value(s));
  }
  return fit(x, y);
}

void writePush(const fs::path& root, int number) {
  const fs::path inbox = root / "push";
  const std::string name = "soak-" + std::to_string(number) + ".json";
  // Written under a dot name in root and then renamed into push, so the push folder only ever
  // shows complete files. A failed rename leaves the staged file in root, yet pushes still counts
  // it.
  const fs::path staged = root / ("." + name);
  {
    std::ofstream out(staged);
    // For number 5 this writes {"aps":{"alert":"soak 5"},"n":5}.
    out << R"({"aps":{"alert":"soak )" << number << R"("},"n":)" << number << "}";
  }
  std::error_code error;
  fs::rename(staged, inbox / name, error);
}

// Sends SIGTSTP and waits for the process to stop, then SIGCONT and waits
// for it to run again.
void suspendAndResume(SoakApp& app) {
  kill(app.pid(), SIGTSTP);
  // Each wait lasts at most 2000 × 5 ms = 10 s; after that the next signal is sent anyway.
  for (int i = 0; i < 2000 && app.state() != 'T'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(app.pid(), SIGCONT);
  for (int i = 0; i < 2000 && app.state() == 'T'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void setFitCounters(benchmark::State& state, const std::string& name, const Fit& f, double first, double last) {
  state.counters[name + "_per_h"] = f.perHour;
  state.counters[name + "_r2"] = f.r2;
  state.counters[name + "_first"] = first;
  state.counters[name + "_last"] = last;
}

void BM_Soak(benchmark::State& state) {
  const double total = soakSeconds();
  // Samples earlier than this are left out of every fit.
  const double warmUp = std::min(kMaxWarmUpSeconds, total / 6);
  InterfaceServer server;
  TempRoot root;
  if (!installBundle(root.path)) {
    state.SkipWithError("the soak bundle could not be installed");
    return;
  }
  const std::vector<std::string> env = childEnvironment(server.url());
  std::vector<Sample> samples;
  int pushes = 0, handOffs = 0, handOffFailures = 0, snapshots = 0, suspensions = 0;
  // Runs once (Iterations(1)). Samples accumulate across the whole run and are fitted after the
  // loop.
  for (auto _ : state) {
    SoakApp app(root.path.string(), env);
    // Allows up to 60 s for the entry; all timing below starts only after it.
    if (app.pid() <= 0 || !app.waitFor(kEntryLine, 1, 60)) {
      state.SkipWithError("the app's entry did not run");
      return;
    }
    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    // The first sample is taken at 0. Each next time moves by its interval rather than from now,
    // so a tick delayed by a slow hand-off is followed by a catch-up: with nextPush 3, a loop at
    // 3.05 writes push 1 and sets 6.
    double nextSample = 0, nextPush = kPushSeconds, nextHandOff = kHandOffSeconds, nextSnapshot = kSnapshotSeconds,
           nextSuspend = kSuspendSeconds;
    const std::string brookmesh = (buildFolder() / "brookmesh").string();
    const std::string gaugelet = (buildFolder() / "gaugelet").string();
    // Placed beside the root rather than inside it, so filesUnder never counts it; it is deleted
    // when the iteration ends.
    const std::string snapshot = (root.path.parent_path() / (root.path.filename().string() + "-widget.png")).string();
    while (elapsed() < total) {
      const double now = elapsed();
      if (now >= nextSample) {
        samples.push_back(sample(app.pid(), root.path, now));
        const Sample& s = samples.back();
        std::printf("sample %.0f s: rss %.0f KiB, anonymous %.0f KiB, threads %.0f, descriptors %.0f, files %zu\n",
                    s.seconds, s.rssKiB, s.anonymousKiB, s.threads, s.descriptors, s.fileBytes.size());
        std::fflush(stdout);
        nextSample += kSampleSeconds;
      }
      if (now >= nextPush) {
        writePush(root.path, ++pushes);
        nextPush += kPushSeconds;
      }
      if (now >= nextHandOff) {
        ++handOffs;
        // A second brookmesh handed a URL; the loop blocks until it exits, and any nonzero exit or
        // ending by a signal counts as a failure.
        if (runToEnd({brookmesh, "--root", root.path.string(), "Brookmesh://soak/" + std::to_string(handOffs)},
                     env) != 0) {
          ++handOffFailures;
        }
        nextHandOff += kHandOffSeconds;
      }
      if (now >= nextSnapshot) {
        ++snapshots;
        // The snapshot's exit code is not checked.
        runToEnd({gaugelet, "--root", root.path.string(), "--snapshot", snapshot}, env);
        nextSnapshot += kSnapshotSeconds;
      }
      if (now >= nextSuspend) {
        ++suspensions;
        suspendAndResume(app);
        nextSuspend += kSuspendSeconds;
      }
      // Sets how finely the schedule is honoured: an event fires up to about 100 ms late.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Read before app leaves scope, while its reader thread still holds the counts.
    state.counters["reloads"] = app.count("Reloading script bundle");
    state.counters["fatal_errors"] = app.count("FatalJSException");
    std::remove(snapshot.c_str());
  }
  std::vector<Sample> steady;
  for (const Sample& s : samples) {
    if (s.seconds >= warmUp) steady.push_back(s);
  }
  // A fit over fewer than 3 points says too little, so the run is skipped.
  if (steady.size() < 3) {
    state.SkipWithError("too few samples after the warm-up");
    return;
  }
  const Sample& first = steady.front();
  const Sample& last = steady.back();
  setFitCounters(state, "rss_MiB", fitOf(steady, [](const Sample& s) { return s.rssKiB / 1024; }), first.rssKiB / 1024,
                 last.rssKiB / 1024);
  setFitCounters(state, "anonymous_MiB", fitOf(steady, [](const Sample& s) { return s.anonymousKiB / 1024; }),
                 first.anonymousKiB / 1024, last.anonymousKiB / 1024);
  setFitCounters(state, "threads", fitOf(steady, [](const Sample& s) { return s.threads; }), first.threads,
                 last.threads);
  setFitCounters(state, "descriptors", fitOf(steady, [](const Sample& s) { return s.descriptors; }),
                 first.descriptors, last.descriptors);
  // Every file under the root: the one that grows fastest, and the count.
  std::map<std::string, bool> names;
  // The union of every file seen after the warm-up; a file missing from a sample counts as 0 bytes
  // there, so a file created late shows growth from zero.
  for (const Sample& s : steady) {
    for (const auto& [name, size] : s.fileBytes) names[name] = true;
  }
  Fit fastest;
  std::string fastestName = "(none)";
  double fastestFirst = 0, fastestLast = 0;
  for (const auto& [name, seen] : names) {
    std::vector<double> x, y;
    for (const Sample& s : steady) {
      auto found = s.fileBytes.find(name);
      x.push_back(s.seconds);
      y.push_back(found == s.fileBytes.end() ? 0 : found->second);
    }
    const Fit f = fit(x, y);
    // The first file is taken as it comes, then replaced only by a strictly larger slope, so ties
    // keep the name that sorts first. With no files at all the label stays "(none)" and the
    // counters stay 0.
    if (fastestName == "(none)" || f.perHour > fastest.perHour) {
      fastest = f;
      fastestName = name;
      fastestFirst = y.front();
      fastestLast = y.back();
    }
  }
  // Bytes per hour become KiB per hour; r² does not change with scale.
  setFitCounters(state, "largest_file_growth_KiB", Fit{fastest.perHour / 1024, fastest.r2}, fastestFirst / 1024,
                 fastestLast / 1024);
  setFitCounters(state, "files", fitOf(steady, [](const Sample& s) { return static_cast<double>(s.fileBytes.size()); }),
                 static_cast<double>(first.fileBytes.size()), static_cast<double>(last.fileBytes.size()));
  // Total bytes of all regular files under the root, in KiB.
  auto rootKiB = [](const Sample& s) {
    double bytes = 0;
    for (const auto& [name, size] : s.fileBytes) bytes += size;
    return bytes / 1024;
  };
  setFitCounters(state, "root_KiB", fitOf(steady, rootKiB), rootKiB(first), rootKiB(last));
  state.counters["warm_up_s"] = warmUp;
  state.counters["seconds"] = total;
  state.counters["samples"] = static_cast<double>(steady.size());
  state.counters["pushes"] = pushes;
  state.counters["hand_offs"] = handOffs;
  state.counters["hand_off_failures"] = handOffFailures;
  state.counters["snapshots"] = snapshots;
  state.counters["suspensions"] = suspensions;
  // The server is still running here, so late reports may still arrive while this is read.
  state.counters["reports"] = static_cast<double>(server.reports.load());
  state.SetLabel("fastest-growing file: " + fastestName);
}
// A single timed iteration reported in seconds; its length comes from soakSeconds.
BENCHMARK(BM_Soak)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

// Supplies main, which parses the benchmark flags and runs BM_Soak.
BENCHMARK_MAIN();
