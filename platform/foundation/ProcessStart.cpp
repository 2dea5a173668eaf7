#include "ProcessStart.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

constexpr size_t kThreadStackSize = 8u << 20;

// Far from the signals glibc keeps for itself and from those the binaries
// send themselves.
int engineSignal() { return SIGRTMIN + 8; }

void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, as the ones below are open.
    int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

sigset_t blockedAtStart() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&signals, signal);
  return signals;
}

// Runs before the libraries' constructors: only system calls, no allocation.
void startEarly(int, char**, char**) {
  openStandardDescriptors();
  sigset_t signals = blockedAtStart();
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
}

__attribute__((section(".preinit_array"), used)) void (*const earlyStart)(int, char**, char**) = startEarly;

// Sent from outside, a real-time signal ends the process by its default
// action; none of them has a use here until a binary takes one for itself.
void ignoreRealTimeSignals() {
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) ::sigaction(signal, &ignored, nullptr);
}

// In the unit ulimit takes.
std::string kibibytes(rlim_t bytes) { return std::to_string(bytes >> 10) + " KiB"; }

}  // namespace

void ProcessStart::begin() {
  startEarly(0, nullptr, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  ignoreRealTimeSignals();
  // Read when the engine starts its first virtual machine, later than this.
  ::setenv("JSC_SIGNAL_FOR_GC", std::to_string(engineSignal()).c_str(), 1);
  // New threads take RLIMIT_STACK as their stack size; a small one would
  // overflow in the libraries.
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) == 0) {
    size_t size = 0;
    if (pthread_attr_getstacksize(&attributes, &size) == 0 && size < kThreadStackSize) {
      pthread_attr_setstacksize(&attributes, kThreadStackSize);
      pthread_setattr_default_np(&attributes);
    }
    pthread_attr_destroy(&attributes);
  }
}

sigset_t ProcessStart::takenSignals(std::initializer_list<int> extra) {
  sigset_t signals = blockedAtStart();
  for (int signal : extra) sigaddset(&signals, signal);
  return signals;
}

bool ProcessStart::endsProcess(int signal) { return signal == SIGINT || signal == SIGTERM || signal == SIGHUP; }

bool ProcessStart::isIgnoredNotice(int signal) { return signal == SIGUSR1 || signal == SIGUSR2; }

int ProcessStart::scriptEngineSignal() { return engineSignal(); }

std::string ProcessStart::scriptEngineSignalNotice() {
  return "ERROR: invalid option: JSC_SIGNAL_FOR_GC=" + std::to_string(engineSignal());
}

// The kernel fills in the sender's pid for kill() and pthread_kill() and
// refuses SI_USER and SI_TKILL from another process; a sigqueue() from
// outside with our pid in it takes a deliberate forgery by a process of the
// same user.
bool ProcessStart::isOwnSignal(const siginfo_t& info) {
  const bool sentByAProcess = info.si_code == SI_USER || info.si_code == SI_TKILL || info.si_code == SI_QUEUE;
  return sentByAProcess && info.si_pid == ::getpid();
}

std::string ProcessStart::unmetLimit(rlim_t addressSpaceNeeded, rlim_t mainStackNeeded) {
  // The limits given are kept: a process that cannot live within them says so.
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < addressSpaceNeeded) {
    return "the address-space limit (ulimit -v) is " + kibibytes(limit.rlim_cur) + "; it needs at least " +
           kibibytes(addressSpaceNeeded);
  }
  if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < mainStackNeeded) {
    return "the stack limit (ulimit -s) is " + kibibytes(limit.rlim_cur) + "; it needs at least " +
           kibibytes(mainStackNeeded);
  }
  return "";
}

}  // namespace platform
