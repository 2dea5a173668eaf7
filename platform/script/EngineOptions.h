// EngineOptions: the options of the JavaScript engine that the script layer
// relies on, set once, before the process's first virtual machine (the
// engine reads them when it starts and ignores later changes). Each is read
// back; one the engine refuses (a name it no longer knows, a value it does
// not keep) is said in one line with what the process does without it.
#pragma once

#include "EngineEntryPoints.h"

namespace platform {

class EngineOptions {
 public:
  // Safe from any thread and to call again; call it before a context group
  // or context is made.
  static void apply();
  // Whether the engine took polled traps (applying the options first). Without them
  // the script watchdog does not arm the engine's time limit (see
  // ScriptWatchdog): a running script is then checked only when it returns.
  static bool pollingTraps();

  // Sets the options through `engine` and reads each back, with one line for
  // each refused; returns whether polled traps are on. apply() calls it with
  // the installed engine.
  static bool set(const EngineEntryPoints& engine);
};

}  // namespace platform
