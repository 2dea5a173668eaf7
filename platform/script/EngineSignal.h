// EngineSignal: the script engine suspends its threads (for its collector and
// its time limits) with a real-time signal that it sends with pthread_kill.
// Its handler takes any arrival of that signal for a suspension, so the same
// signal sent from outside would crash the process or stop a thread for good.
// guard() puts a handler of ours in front of the engine's: it passes on only
// the signals the process sends itself and drops the others.
#pragma once

namespace platform {

class EngineSignal {
 public:
  // Starts the engine (which installs its handler) and guards the handler;
  // once per process, from any thread, before the first context is made.
  // When the process set the signal aside (ProcessStart) and the engine
  // installed no handler on it, one line says so and the signal is left
  // ignored.
  static void guard();
  // Whether `signal` has a handler; one line when it has none.
  static bool checkHandler(int signal);
};

}  // namespace platform
