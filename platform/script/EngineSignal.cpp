#include "EngineSignal.h"

#include <JavaScriptCore/JavaScript.h>
#include <jsc/jsc.h>
#include <signal.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "EngineOptions.h"
#include "foundation/Log.h"
#include "foundation/ProcessStart.h"

namespace platform {

namespace {

// The engine's own action, as it installed it; read by the handler only
// after guard() has set it.
struct sigaction engineAction {};

void passOnOwnSignals(int signal, siginfo_t* info, void* context) {
  if (!ProcessStart::isOwnSignal(*info)) return;
  if (engineAction.sa_flags & SA_SIGINFO) {
    engineAction.sa_sigaction(signal, info, context);
  } else if (engineAction.sa_handler != SIG_IGN && engineAction.sa_handler != SIG_DFL) {
    engineAction.sa_handler(signal);
  }
}

// Whether the process gave the engine `signal` (ProcessStart does, through
// the variable the engine reads when it starts).
bool setAsideForEngine(int signal) {
  const char* given = std::getenv("JSC_SIGNAL_FOR_GC");
  return given && std::to_string(signal) == given;
}

void installGuard() {
  const int signal = ProcessStart::scriptEngineSignal();
  // The process ignores the signal until the engine starts; the engine,
  // finding something other than the default action, would say so on
  // standard error.
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
      current.sa_handler == SIG_IGN) {
    current.sa_handler = SIG_DFL;
    ::sigaction(signal, &current, nullptr);
  }
  // A context group of its own starts the engine, which installs its handler.
  EngineOptions::apply();
  JSContextGroupRelease(JSContextGroupCreate());
  if (setAsideForEngine(signal) && !EngineSignal::checkHandler(signal)) {
    // Ignored again, as every other real-time signal: by its default action
    // it would end the process.
    current.sa_handler = SIG_IGN;
    ::sigaction(signal, &current, nullptr);
    return;
  }
  if (::sigaction(signal, nullptr, &engineAction) != 0) return;
  struct sigaction guarded = engineAction;
  guarded.sa_flags |= SA_SIGINFO;
  guarded.sa_sigaction = passOnOwnSignals;
  ::sigaction(signal, &guarded, nullptr);
}

}  // namespace

bool EngineSignal::checkHandler(int signal) {
  struct sigaction action {};
  if (::sigaction(signal, nullptr, &action) == 0 &&
      ((action.sa_flags & SA_SIGINFO) || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN))) {
    return true;
  }
  Log::format("script engine: no handler on signal %d, the one set aside for its thread suspension, once it "
              "started: JavaScriptCore %u.%u.%u did not take JSC_SIGNAL_FOR_GC and may suspend its threads with a "
              "signal that the process blocks",
              signal, jsc_get_major_version(), jsc_get_minor_version(), jsc_get_micro_version());
  return false;
}

void EngineSignal::guard() {
  static std::once_flag guarded;
  std::call_once(guarded, installGuard);
}

}  // namespace platform
