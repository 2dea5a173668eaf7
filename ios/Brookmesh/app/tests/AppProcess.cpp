/*
 * Starts the app binary as a child process for a test and reads its state back. The constructor
 * builds the argument list from BROOKMESH_BINARY and the given arguments, and an environment
 * stripped of BROOKMESH_ variables. It points standard error at the log file, at a pre-filled pipe
 * or at nothing, then spawns with the attributes of a CleanSpawnSignals. The log readers reread
 * the file on every call, and state, statusBytes and inSignalMask parse files under /proc for the
 * pid. waitForExit reaps the child and keeps its status, which the destructor checks so that it
 * kills and reaps only a child not yet reaped.
 */
#include "AppProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "foundation/Files.h"
#include "foundation/RunLoop.h"
#include "testsupport/CleanSpawnSignals.h"

extern char** environ;

namespace apptest {

namespace {

// The environment of a run: ours without BROOKMESH_ variables and without
// those that `given` names, then `given`.
std::vector<std::string> environmentFor(const std::vector<std::string>& given) {
  auto overridden = [&](const std::string& entry) {
    // The name keeps its '=', so a given "PATH=..." replaces our PATH but not a variable whose
    // name only starts with PATH. An entry without '=' gets an empty name, which every given entry
    // starts with, so such an entry is dropped whenever `given` is not empty.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    return std::any_of(given.begin(), given.end(), [&](const auto& e) { return e.starts_with(name); });
  };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!text.starts_with("BROOKMESH_") && !overridden(text)) env.push_back(text);
  }
  // The given entries go last, after the inherited ones they replace.
  env.insert(env.end(), given.begin(), given.end());
  return env;
}

// The pointers point into `texts`, which must live and stay unchanged until the spawn. The closing
// nullptr ends the list as posix_spawn requires.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

bool waitFor(const std::function<bool()>& condition) {
  return platform::RunLoop::main().runUntil(condition, kProcessTimeout);
}

AppProcess::AppProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                       std::string logPath, StandardError errors)
    : logPath_(std::move(logPath)) {
  std::vector<std::string> argv{BROOKMESH_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argvPointers = pointersTo(argv);
  std::vector<std::string> env = environmentFor(environment);
  std::vector<char*> envPointers = pointersTo(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeEnds[2] = {-1, -1};
  switch (errors) {
    case StandardError::File:
      // Standard error opens the log, truncated, and standard output is then duplicated onto it,
      // so both streams land in one file.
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
      // The child starts with no standard input, output or error at all.
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) posix_spawn_file_actions_addclose(&actions, fd);
      break;
  }
  const testsupport::CleanSpawnSignals signals;
  if (posix_spawn(&pid_, argv[0].c_str(), &actions, signals.get(), argvPointers.data(), envPointers.data()) != 0) {
    // A pid of -1 marks a run that never started; signal and waitForExit check for it.
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
}

AppProcess::~AppProcess() {
  // Only a child that waitForExit has not reaped is killed, and the blocking waitpid then reaps
  // it.
  if (pid_ > 0 && !exitStatus_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (stderrPipe >= 0) close(stderrPipe);
}

std::string AppProcess::log() const { return platform::Files::readText(logPath_).value_or(""); }

int AppProcess::count(const std::string& text) const {
  const std::string all = log();
  int found = 0;
  // The search resumes one character after each find, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
  return found;
}

bool AppProcess::waitForLog(const std::string& text, int times) const {
  // Polls the log on the main run loop until the text has appeared `times` times or
  // kProcessTimeout has passed.
  return waitFor([&] { return count(text) >= times; });
}

// A run that never started has no process to signal: kill() with pid -1
// would signal every process the test may signal.
void AppProcess::signal(int signal) const {
  if (started()) kill(pid_, signal);
}

char AppProcess::state() const {
  auto stat = platform::Files::readText("/proc/" + std::to_string(pid_) + "/stat");
  if (!stat) return '?';
  // The state letter follows ") " in /proc stat, and rfind skips any ')' inside the command name.
  // An unreadable or too short file yields '?'.
  size_t close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() ? '?' : (*stat)[close + 2];
}

long long AppProcess::statusBytes(const std::string& field) const {
  auto status = platform::Files::readText("/proc/" + std::to_string(pid_) + "/status");
  size_t at = status ? status->find(field) : std::string::npos;
  if (at == std::string::npos) return -1;
  // stoll skips the spaces and stops at " kB", so "  1234 kB" gives 1234 * 1024 bytes. A missing
  // field gives -1.
  return std::stoll(status->substr(at + field.size())) * 1024;  // "  1234 kB"
}

// A line starts "2026-12-14 08:00:00.123 brookmesh[4242] ".
std::optional<double> AppProcess::timeOfLine(const std::string& text) const {
  const std::string all = log();
  const size_t found = all.find(text);
  if (found == std::string::npos) return std::nullopt;
  const size_t lineStart = all.rfind('\n', found);
  // The line runs from the character after the previous newline, or from the start of the log for
  // the first line.
  const std::string line = all.substr(lineStart == std::string::npos ? 0 : lineStart + 1, found);
  std::tm parts{};
  int milliseconds = 0;
  if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &milliseconds) != 7) {
    return std::nullopt;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  parts.tm_isdst = -1;
  // mktime reads the fields as local time, and tm_isdst -1 leaves daylight saving to it. The
  // result is seconds plus a fraction: ".123" adds 0.123.
  return static_cast<double>(std::mktime(&parts)) + milliseconds / 1000.0;
}

bool AppProcess::inSignalMask(const std::string& field, int signal) const {
  auto status = platform::Files::readText("/proc/" + std::to_string(pid_) + "/status");
  size_t at = status ? status->find(field) : std::string::npos;
  if (at == std::string::npos) return false;
  const unsigned long long mask = std::stoull(status->substr(at + field.size()), nullptr, 16);
  // The mask is hexadecimal and signal n is bit n - 1, so signal 15 tests bit 14.
  return (mask >> (signal - 1)) & 1;
}

std::optional<int> AppProcess::waitForExit() {
  // waitpid() with pid -1 would reap any child of the test.
  if (!started()) return std::nullopt;
  // Polls waitpid without blocking until the child is reaped or kProcessTimeout passes. After a
  // timeout exitStatus_ stays empty.
  waitFor([this] {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) exitStatus_ = status;
    return exitStatus_.has_value();
  });
  // A run ended by a signal gives nullopt like a timeout, but exitStatus_ keeps its raw status.
  if (!exitStatus_ || !WIFEXITED(*exitStatus_)) return std::nullopt;
  return WEXITSTATUS(*exitStatus_);
}

std::optional<int> AppProcess::endBy(int signal) {
  // Sends the signal only to a started run, then waits; a run that never started gives nullopt.
  this->signal(signal);
  return waitForExit();
}

}  // namespace apptest
