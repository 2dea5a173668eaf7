// ProcessStart: what both binaries do before anything else, so that the
// environment they are started in cannot take them down.
//
//  - Descriptors 0, 1 and 2 are open (on /dev/null where one was closed), so
//    no file opened later takes the place of a standard stream.
//  - SIGINT, SIGTERM, SIGHUP, SIGUSR1 and SIGUSR2 are blocked in the starting
//    thread, which every later thread inherits; the binary's signal thread
//    takes them with sigwait. This is done once more from the executable's
//    pre-initialisation array, before any library's constructor runs.
//  - SIGPIPE is ignored: a write to a closed peer fails where it is made.
//  - The script engine suspends threads with a real-time signal of its own
//    instead of SIGUSR1, so no signal sent from outside reaches it.
//  - The other real-time signals are ignored: sent from outside they would
//    end the process. Those a binary sends itself are taken by its signal
//    thread, which takes them only from the process itself.
//  - New threads get a stack of a usable size whatever RLIMIT_STACK says.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <initializer_list>
#include <string>

namespace platform {

class ProcessStart {
 public:
  static void begin();

  // The signals begin() blocks, plus `extra`, for the signal thread's sigwait.
  static sigset_t takenSignals(std::initializer_list<int> extra = {});
  // SIGINT, SIGTERM and SIGHUP end the process cleanly.
  static bool endsProcess(int signal);
  // SIGUSR1 and SIGUSR2 are logged and otherwise ignored.
  static bool isIgnoredNotice(int signal);
  // The signal the script engine suspends threads with.
  static int scriptEngineSignal();
  // The one line the engine writes to standard error about the variable that
  // sets its signal: it reads every JSC_ variable as one of its options, and
  // this one is none, though it takes it.
  static std::string scriptEngineSignalNotice();
  // Whether `info` tells of a signal the process sent itself (kill,
  // pthread_kill or sigqueue from this process).
  static bool isOwnSignal(const siginfo_t& info);

  // Empty when the address-space and stack limits leave room for what the
  // process needs; otherwise one phrase naming the limit and the need.
  static std::string unmetLimit(rlim_t addressSpaceNeeded, rlim_t mainStackNeeded);
};

}  // namespace platform
