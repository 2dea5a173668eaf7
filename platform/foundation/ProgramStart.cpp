#include "ProgramStart.h"

#include <pthread.h>
#include <sys/stat.h>

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <utility>

#include "Container.h"
#include "CurlTransfer.h"
#include "DeviceRoot.h"
#include "Log.h"
#include "ProcessStart.h"
#include "RunLoop.h"
#include "WorkerPool.h"

namespace platform {

namespace {

// Sent by end() to the signal thread alone, to end it.
int stopSignal() { return SIGRTMIN + 2; }

// Only a stop sent by this process ends the thread; the same signal from
// outside is ignored. (The C library reports pthread_kill's SI_TKILL as
// SI_USER.)
bool isOwnStop(const siginfo_t& info) {
  return (info.si_code == SI_USER || info.si_code == SI_TKILL) && info.si_pid == getpid();
}

// The signal thread: the signals one at a time, each to `onSignal`, until
// the stop. Once `onSignal` has declined further signals only the stop is
// taken.
void takeSignals(const sigset_t& signals, const ProgramStart::SignalHandler& onSignal) {
  sigset_t stopOnly;
  sigemptyset(&stopOnly);
  sigaddset(&stopOnly, stopSignal());
  bool taking = true;
  for (;;) {
    siginfo_t info{};
    const int signal = sigwaitinfo(taking ? &signals : &stopOnly, &info);
    if (signal < 0) continue;
    if (signal == stopSignal()) {
      if (isOwnStop(info)) return;
      continue;
    }
    taking = onSignal(signal, info);
  }
}

}  // namespace

ProgramStart::ProgramStart(std::string program, std::string bundleIdentifier)
    : program_(std::move(program)), bundleIdentifier_(std::move(bundleIdentifier)) {}

ProgramStart::~ProgramStart() {
  stopSignalThread();
  stopEndWatch();
}

// Everything here comes before the first thread, so that every thread
// inherits the umask and the blocked signals.
void ProgramStart::begin(std::initializer_list<int> extraSignals, SignalHandler onSignal) {
  ::umask(077);
  ProcessStart::begin();
  RunLoop::bindMainToCurrentThread();
  sigset_t signals = ProcessStart::takenSignals(extraSignals);
  sigaddset(&signals, stopSignal());
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signalThread_ = std::thread([signals, onSignal = std::move(onSignal)] { takeSignals(signals, onSignal); });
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

void ProgramStart::beginEnd(int status) {
  std::lock_guard<std::mutex> lock(endMutex_);
  if (endWatch_.joinable() || ended_) return;
  endWatch_ = std::thread([this, status] { watchEnd(status); });
}

// Transfers are stopped before the pool drains, and again after it, since
// the work it ran may have started more; each stopped transfer queues its
// completion on the pool. When the pool is idle and no transfer thread is
// left, nothing can queue work any more.
int ProgramStart::end(int status, const std::function<void()>& whenIdle) {
  beginEnd(status);
  stopSignalThread();
  ThreadGroup& transfers = CurlTransfer::threads();
  WorkerPool& pool = WorkerPool::shared();
  do {
    transfers.stopAndJoin();
    pool.drain();
  } while (transfers.size() > 0);
  pool.finish();
  if (whenIdle) whenIdle();
  stopEndWatch();
  std::fflush(nullptr);
  if (!Log::stopWriter()) exitNow(status);
  return status;
}

void ProgramStart::exitNow(int status) {
  Log::flush();
  std::fflush(nullptr);
  _exit(status);
}

void ProgramStart::stopSignalThread() {
  if (!signalThread_.joinable()) return;
  pthread_kill(signalThread_.native_handle(), stopSignal());
  signalThread_.join();
}

void ProgramStart::watchEnd(int status) {
  std::unique_lock<std::mutex> lock(endMutex_);
  if (endFinished_.wait_for(lock, kEndLimit, [this] { return ended_; })) return;
  Log::format("%s did not finish its end within %lld seconds; it exits without waiting for its threads",
              program_.c_str(), static_cast<long long>(kEndLimit.count()));
  exitNow(status);
}

void ProgramStart::stopEndWatch() {
  if (!endWatch_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    ended_ = true;
  }
  endFinished_.notify_all();
  endWatch_.join();
}

}  // namespace platform
