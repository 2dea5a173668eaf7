#include "ProgramStart.h"

#include <pthread.h>
#include <sys/stat.h>

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <utility>

#include "Container.h"
#include "CrashReport.h"
#include "CurlTransfer.h"
#include "DeviceRoot.h"
#include "Log.h"
#include "ProcessStart.h"
#include "RunLoop.h"
#include "StandardErrorDrain.h"
#include "WorkerPool.h"

namespace platform {

namespace {

// Sent by end() to the signal thread alone, to end it.
int stopSignal() { return SIGRTMIN + 2; }

bool isRealTime(int signal) { return signal >= SIGRTMIN && signal <= SIGRTMAX; }

// The real-time signals taken here are ones the process sends itself; the
// same signals from outside are dropped.
bool isFromOutside(int signal, const siginfo_t& info) {
  return isRealTime(signal) && !ProcessStart::isOwnSignal(info);
}

// ProcessStart ignores the real-time signals; those taken here are blocked,
// and pending ones wait for sigwaitinfo under the default action.
void takeBackRealTimeSignals(const sigset_t& signals) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    if (sigismember(&signals, signal) == 1) ::sigaction(signal, &standard, nullptr);
  }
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
    if (signal < 0 || isFromOutside(signal, info)) continue;
    if (signal == stopSignal()) return;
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
  CrashReport::install();
  RunLoop::bindMainToCurrentThread();
  sigset_t signals = ProcessStart::takenSignals(extraSignals);
  sigaddset(&signals, stopSignal());
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  takeBackRealTimeSignals(signals);
  // Its thread, and the log writer's, block the signals as every thread does.
  StandardErrorDrain::start({ProcessStart::scriptEngineSignalNotice()});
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
  Log::writeMessage(program_ + ": cannot run under the limits given: " + unmet);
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
  Log::writeMessage(program_ + ": " + Log::escaped(message));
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
  StandardErrorDrain::stop();
  if (!Log::stopWriter()) exitNow(status);
  return status;
}

void ProgramStart::exitNow(int status) {
  std::fflush(nullptr);
  StandardErrorDrain::stop();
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
