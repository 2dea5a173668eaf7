// AppProcess: one run of the brookmesh binary, started with the given
// arguments and environment entries, watched through its log file, its
// /proc entries and its exit status. A run still going when the object goes
// is killed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace apptest {

constexpr double kProcessTimeout = 60;

// Runs the main run loop until `condition` holds; false if it did not within
// kProcessTimeout.
bool waitFor(const std::function<bool()>& condition);

// Where a run's standard error goes: a file (the log that tests read), a
// pipe whose reader `stderrPipe` the test holds, or nowhere (closed, with
// standard output and input).
enum class StandardError { File, Pipe, Closed };

class AppProcess {
 public:
  // Entries of `environment` replace inherited ones of the same name; no
  // other BROOKMESH_ variable is inherited.
  AppProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
             std::string logPath, StandardError errors = StandardError::File);
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  int stderrPipe = -1;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string log() const;
  // How often `text` stands in the log.
  int count(const std::string& text) const;
  bool waitForLog(const std::string& text, int times = 1) const;
  void signal(int signal) const;

  // The state letter of /proc/<pid>/stat: 'T' while stopped.
  char state() const;
  // Whether `signal` waits in the process's shared pending set, not yet
  // taken by the process.
  bool pending(int signal) const { return inSignalMask("ShdPnd:", signal); }
  // Whether the process's main thread blocks `signal`.
  bool blocked(int signal) const { return inSignalMask("SigBlk:", signal); }
  // Resident memory now, and the most it has been, in bytes; -1 once the
  // process is gone.
  long long residentBytes() const { return statusBytes("VmRSS:"); }
  long long peakResidentBytes() const { return statusBytes("VmHWM:"); }
  // The time stamp of the first log line holding `text`, in seconds since
  // 1970 of the process's clock; nullopt when there is none.
  std::optional<double> timeOfLine(const std::string& text) const;

  // The exit status once the process has exited by itself.
  std::optional<int> waitForExit();
  // Sends `signal` and waits for the exit status that follows.
  std::optional<int> endBy(int signal);

 private:
  bool inSignalMask(const std::string& field, int signal) const;
  long long statusBytes(const std::string& field) const;

  std::string logPath_;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};

}  // namespace apptest
