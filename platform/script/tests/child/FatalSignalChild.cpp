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

// The faults as they come, not as a sanitizer's checks would catch them first.
__attribute__((noinline, no_sanitize("undefined"))) void crashBy(int signal) {
  volatile int zero = 0;
  volatile int* nowhere = nullptr;
  switch (signal) {
    case SIGSEGV:
      *nowhere = 1;
      break;
    case SIGBUS:
      if (volatile char* page = pageBeyondItsFile()) zero = page[0];
      break;
    case SIGILL:
      __builtin_trap();
    case SIGFPE:
      zero = 1 / zero;
      break;
    case SIGABRT:
      std::abort();
  }
}

}  // namespace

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
