#include "EngineOptions.h"

#include <jsc/jsc.h>

#include <atomic>
#include <mutex>

#include "foundation/Log.h"

namespace platform {

namespace {

// The script watchdog arms the engine's time limit every few milliseconds.
// With its default traps the engine stops the script's thread with a signal
// each time the limit is reached, and that request was seen to abort the
// whole process while the script layer ended. Polled traps are checked by
// the running script itself, at its loops and calls, and need no signal.
// Without them the time limit is left unarmed: a script that runs on is not
// ended, and one that allocates is measured only when it returns, which may
// let the engine's allocator end the process; but no ordinary end of the
// script layer can.
constexpr const char* kPollingTraps = "usePollingTraps";
constexpr const char* kWithoutPollingTraps =
    "scripts run without the engine's time limit: a running script's heap and a request to stop it are checked "
    "only when it returns, and a script that runs on is not ended";

std::atomic<bool> pollingTrapsOn{false};

// Sets `name` to `value` and reads it back: false when the engine refuses it.
bool setBoolean(const EngineEntryPoints& engine, const char* name, bool value) {
  int read = !value;
  return engine.setBooleanOption(name, value) && engine.getBooleanOption(name, &read) && (read != 0) == value;
}

}  // namespace

void EngineOptions::apply() {
  static std::once_flag applied;
  std::call_once(applied, [] { pollingTrapsOn = set(EngineEntryPoints::installed()); });
}

bool EngineOptions::pollingTraps() {
  apply();
  return pollingTrapsOn;
}

bool EngineOptions::set(const EngineEntryPoints& engine) {
  if (setBoolean(engine, kPollingTraps, true)) return true;
  Log::format("script engine option %s=true refused by JavaScriptCore %u.%u.%u; %s", kPollingTraps,
              jsc_get_major_version(), jsc_get_minor_version(), jsc_get_micro_version(), kWithoutPollingTraps);
  return false;
}

}  // namespace platform
