#include "EngineSignal.h"

#include <JavaScriptCore/JavaScript.h>
#include <signal.h>

#include <mutex>

#include "EngineOptions.h"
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
  if (::sigaction(signal, nullptr, &engineAction) != 0) return;
  struct sigaction guarded = engineAction;
  guarded.sa_flags |= SA_SIGINFO;
  guarded.sa_sigaction = passOnOwnSignals;
  ::sigaction(signal, &guarded, nullptr);
}

}  // namespace

void EngineSignal::guard() {
  static std::once_flag guarded;
  std::call_once(guarded, installGuard);
}

}  // namespace platform
