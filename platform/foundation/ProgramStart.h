// ProgramStart: the start-up both binaries share, in the order they take it.
//
//  1. begin(): the process's environment (ProcessStart::begin and a umask
//     that keeps what the program creates to the user), the main thread,
//     and the signal thread. The signal thread starts before any other, so
//     that no moment of start-up is deaf to a termination signal.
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
// standard error, headed by the program's name.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace platform {

class ProgramStart {
 public:
  static constexpr int kUsageError = 2;
  static constexpr int kCannotRunHere = 1;

  ProgramStart(std::string program, std::string bundleIdentifier);

  // Blocks `extraSignals` besides those ProcessStart takes, and starts
  // `takeSignals` on a thread of its own with the whole set to wait for.
  void begin(std::initializer_list<int> extraSignals, std::function<void(sigset_t)> takeSignals) const;
  std::optional<int> parse(CLI::App& cli, int argc, char** argv) const;
  std::optional<int> checkLimits(rlim_t addressSpaceNeeded, rlim_t mainStackNeeded) const;
  // `privateFolders` names the folders below the root that must be the
  // user's alone; it is asked once the container is set.
  std::optional<int> openRoot(const std::optional<std::string>& rootOption,
                              const std::function<std::vector<std::string>()>& privateFolders) const;

  // Writes "program: message" (escaped) and returns kUsageError.
  int usageError(const std::string& message) const;

 private:
  std::string program_;
  std::string bundleIdentifier_;
};

}  // namespace platform
