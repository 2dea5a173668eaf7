#include "EngineOptions.h"

#include <jsc/jsc.h>

#include <mutex>

namespace platform {

void EngineOptions::apply() {
  static std::once_flag applied;
  std::call_once(applied, [] {
    // The script watchdog arms the engine's time limit every few
    // milliseconds. With its default traps the engine stops the script's
    // thread with a signal each time the limit is reached, and that request
    // was seen to abort the whole process while the script layer ended.
    // Polled traps are checked by the running script itself, at its loops
    // and calls, and need no signal.
    jsc_options_set_boolean("usePollingTraps", TRUE);
  });
}

}  // namespace platform
