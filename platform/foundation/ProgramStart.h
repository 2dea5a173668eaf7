// ProgramStart: the start-up both binaries share, in the order they take it.
//
//  1. begin(): the process's environment (ProcessStart::begin and a umask
//     that keeps what the program creates to the user), the report of a
//     fatal signal (CrashReport), the main thread,
//     descriptor 2 taken for the log (StandardErrorDrain), and the signal
//     thread. The signal thread starts before any other of the program's,
//     so that no moment of start-up is deaf to a termination signal. Of the
//     real-time signals it takes only those the process sent itself.
//  2. parse(): the command line. --help prints the usage and ends with
//     status 0; a bad command line ends with kUsageError and one line.
//  3. checkLimits(): the address-space and stack limits; kCannotRunHere and
//     one line when they leave too little room.
//  4. openRoot(): the device root (--root, else the default root), the
//     container of the program's bundle, and the folders that must be
//     private to the user; kUsageError and one line when one is unusable.
//
// Each step returns the status to end with when the program cannot go on.
// Between the steps each binary does what is its own; the lines go to
// standard error, headed by the program's name, through the log's writer
// (Log::writeMessage).
//
// Every return from main goes through end(), the orderly end: the threads
// the process made are stopped and joined, so that none runs while static
// destructors do. Where the process cannot end that way, exitNow() ends it.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace CLI {
class App;
}

namespace platform {

class ProgramStart {
 public:
  static constexpr int kUsageError = 2;
  static constexpr int kCannotRunHere = 1;
  // How long the orderly end may take before the process ends at once.
  static constexpr std::chrono::seconds kEndLimit{10};

  // Takes one signal on the signal thread; returns whether to go on taking
  // signals (false: later ones stay pending).
  using SignalHandler = std::function<bool(int signal, const siginfo_t& info)>;

  ProgramStart(std::string program, std::string bundleIdentifier);
  // Stops the signal thread, if end() has not.
  ~ProgramStart();
  ProgramStart(const ProgramStart&) = delete;
  ProgramStart& operator=(const ProgramStart&) = delete;

  // Blocks `extraSignals` besides those ProcessStart takes, and hands each
  // of them to `onSignal` on a signal thread of its own.
  void begin(std::initializer_list<int> extraSignals, SignalHandler onSignal);
  std::optional<int> parse(CLI::App& cli, int argc, char** argv) const;
  std::optional<int> checkLimits(rlim_t addressSpaceNeeded, rlim_t mainStackNeeded) const;
  // `privateFolders` names the folders below the root that must be the
  // user's alone; it is asked once the container is set.
  std::optional<int> openRoot(const std::optional<std::string>& rootOption,
                              const std::function<std::vector<std::string>()>& privateFolders) const;

  // Writes "program: message" (escaped) and returns kUsageError.
  int usageError(const std::string& message) const;

  // The orderly end, begun here by a program with work of its own to stop
  // first: from now on, the end must come within kEndLimit, or the process
  // ends at once with `status` and one line. Safe from any thread (a
  // termination signal begins the end on the signal thread); only the first
  // call counts.
  void beginEnd(int status);
  // The orderly end: stops the signal thread, stops the transfers still
  // running, lets the worker pool run what is queued and ends its threads,
  // gives descriptor 2 back to standard error, writes out the log and ends
  // its writer thread. `whenIdle`, if given,
  // runs on the calling thread once no other thread of the process's own
  // is left, before the log is written out. Returns `status`, for main to
  // return. The work of the program's own threads (script layer, listeners)
  // must be stopped first.
  int end(int status, const std::function<void()>& whenIdle = nullptr);

  // Ends the process at once with `status`, after writing out the log and
  // the standard streams, without the orderly end: no thread is waited for
  // and no static destructor runs, so no thread still running can meet a
  // torn-down object. Only for where the orderly end cannot be had: a
  // termination signal during start-up (the main thread may be anywhere,
  // even waiting), a device root removed under the program (the end would
  // write into it), an end that does not finish in time (a thread that does
  // not end), and a standard error that does not take the log.
  [[noreturn]] static void exitNow(int status);

 private:
  void stopSignalThread();
  void watchEnd(int status);
  void stopEndWatch();

  std::string program_;
  std::string bundleIdentifier_;
  std::thread signalThread_;
  std::thread endWatch_;
  std::mutex endMutex_;
  std::condition_variable endFinished_;
  bool ended_ = false;
};

}  // namespace platform
