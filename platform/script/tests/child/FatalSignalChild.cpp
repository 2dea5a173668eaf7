// A program that starts as the binaries do, script engine included, and then
// dies on a thread named "crasher" by the fatal signal named on its command
// line, raised the way a fault raises it. It first prints whether something
// (a sanitizer) already handled that signal before its start-up, as
// "handled before: yes" or "no".
#include <JavaScriptCore/JavaScript.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "foundation/ProgramStart.h"
#include "script/EngineSignal.h"

namespace {

int signalNamed(const char* name) {
  const struct {
    const char* name;
    int number;
  } known[] = {{"SIGSEGV", SIGSEGV}, {"SIGBUS", SIGBUS}, {"SIGILL", SIGILL}, {"SIGFPE", SIGFPE}, {"SIGABRT", SIGABRT}};
  for (const auto& signal : known) {
    if (std::strcmp(signal.name, name) == 0) return signal.number;
  }
  return 0;
}

bool handledBefore(int signal) {
  struct sigaction action {};
  ::sigaction(signal, nullptr, &action);
  if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction != nullptr;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// A page of a file with no bytes: reading it is a bus error.
volatile char* pageBeyondItsFile() {
  char path[] = "/tmp/fatal-signal-child-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return nullptr;
  ::unlink(path);
  void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  return page == MAP_FAILED ? nullptr : static_cast<volatile char*>(page);
}

}  // namespace

// The faults as they come, each in a function of its own (which the
// compiler neither inlines nor splits), its name exported so that the
// backtrace names it. The values pass through empty assembly, so that the
// compiler cannot see them and neither folds nor drops the faulting
// instruction; a sanitizer's checks are left out, so that the fault itself
// comes.
template <typename T>
T unseen(T value) {
  asm volatile("" : "+r"(value));
  return value;
}

__attribute__((noinline, no_sanitize("undefined"))) void crashBySegmentationFault() {
  *unseen(static_cast<volatile int*>(nullptr)) = 1;
}

__attribute__((noinline)) void crashByBusError() {
  if (volatile char* page = pageBeyondItsFile()) unseen(page[0]);
}

__attribute__((noinline)) void crashByIllegalInstruction() { __builtin_trap(); }

__attribute__((noinline, no_sanitize("undefined"))) void crashByArithmeticError() {
  unseen(unseen(1) / unseen(0));
}

// Called through a pointer the compiler cannot see and followed by more, so
// that the call is neither a jump nor this function's last instruction: the
// return address is then inside it.
__attribute__((noinline)) void crashByAbort() {
  unseen(&std::abort)();
  unseen(0);
}

void crashBy(int signal) {
  switch (signal) {
    case SIGSEGV:
      return crashBySegmentationFault();
    case SIGBUS:
      return crashByBusError();
    case SIGILL:
      return crashByIllegalInstruction();
    case SIGFPE:
      return crashByArithmeticError();
    case SIGABRT:
      return crashByAbort();
  }
}

int main(int argc, char** argv) {
  const int signal = argc == 2 ? signalNamed(argv[1]) : 0;
  if (signal == 0) {
    std::fprintf(stderr, "usage: fatal_signal_child SIGSEGV|SIGBUS|SIGILL|SIGFPE|SIGABRT\n");
    return 2;
  }
  std::printf("handled before: %s\n", handledBefore(signal) ? "yes" : "no");
  std::fflush(stdout);
  // The tests need the death, not a core file.
  const struct rlimit noCore {0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);

  // Its own copy of shared_ptr's release, built without the vptr check, is
  // the one linked in first (see platform/script/CMakeLists.txt).
  const auto firstCopy = std::make_shared<int>(0);
  platform::ProgramStart start("fatal_signal_child", "com.zandorveth.FatalSignalChild");
  start.begin({}, [](int, const siginfo_t&) { return true; });
  // The engine's handlers stand in front of the report's from here on.
  platform::EngineSignal::guard();
  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  std::thread crasher([signal] {
    pthread_setname_np(pthread_self(), "crasher");
    crashBy(signal);
  });
  crasher.join();
  JSGlobalContextRelease(context);
  return start.end(1);
}
