#include "ProgramStart.h"

#include <pthread.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <thread>
#include <utility>

#include "Container.h"
#include "DeviceRoot.h"
#include "Log.h"
#include "ProcessStart.h"
#include "RunLoop.h"

namespace platform {

ProgramStart::ProgramStart(std::string program, std::string bundleIdentifier)
    : program_(std::move(program)), bundleIdentifier_(std::move(bundleIdentifier)) {}

// Everything here comes before the first thread, so that every thread
// inherits the umask and the blocked signals.
void ProgramStart::begin(std::initializer_list<int> extraSignals, std::function<void(sigset_t)> takeSignals) const {
  ::umask(077);
  ProcessStart::begin();
  RunLoop::bindMainToCurrentThread();
  const sigset_t signals = ProcessStart::takenSignals(extraSignals);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread(std::move(takeSignals), signals).detach();
}

std::optional<int> ProgramStart::parse(CLI::App& cli, int argc, char** argv) const {
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return cli.exit(help);
  } catch (const CLI::ParseError& error) {
    return usageError(error.what());
  }
  return std::nullopt;
}

std::optional<int> ProgramStart::checkLimits(rlim_t addressSpaceNeeded, rlim_t mainStackNeeded) const {
  const std::string unmet = ProcessStart::unmetLimit(addressSpaceNeeded, mainStackNeeded);
  if (unmet.empty()) return std::nullopt;
  std::fprintf(stderr, "%s: cannot run under the limits given: %s\n", program_.c_str(), unmet.c_str());
  return kCannotRunHere;
}

std::optional<int> ProgramStart::openRoot(const std::optional<std::string>& rootOption,
                                          const std::function<std::vector<std::string>()>& privateFolders) const {
  if (rootOption && rootOption->empty()) return usageError("--root: no folder given");
  const std::string root = DeviceRoot::resolve(rootOption.value_or(""));
  if (root.empty()) return usageError("no device root: give --root DIR or set BROOKMESH_ROOT");
  std::string error;
  if (!DeviceRoot::set(root, &error)) return usageError(error);
  if (!Container::setCurrent(bundleIdentifier_, &error)) {
    return usageError("unusable device root " + DeviceRoot::path() + ": " + error);
  }
  if (!DeviceRoot::checkPrivate(privateFolders(), &error)) return usageError(error);
  return std::nullopt;
}

int ProgramStart::usageError(const std::string& message) const {
  std::fprintf(stderr, "%s: %s\n", program_.c_str(), Log::escaped(message).c_str());
  return kUsageError;
}

}  // namespace platform
