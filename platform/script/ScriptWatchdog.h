// ScriptWatchdog: ends a script that runs on when it must not. The engine
// offers no heap limit of its own: past what the process may map, its
// allocator aborts the whole process. So the watchdog checks, every
// kCheckInterval of the script thread's processor time and each time a
// script returns, whether the engine's heap holds more than the limit, and
// ends the running script when it does, or when the session asked it to stop.
// A script that spends its time in native code (waiting for a module call's
// place, say) uses little processor time of its own, so the engine's check
// comes late or not at all: the native functions the script calls check too
// (checkAtCall), and have the engine end the script at once.
//
// The engine's heap statistics walk the heap, so they are taken only when
// the process's resident memory is above the limit (memory the heap holds
// but has not touched costs nothing yet), and then no more often than keeps
// them to a fifth of the script's time. Resident memory is read at most
// every half interval.
//
// The check at intervals needs the engine's polled traps; an engine that
// refuses them (see EngineOptions) gets only the check when a script returns.
//
// Lives on the script thread with its context; only `stopRequested` is
// written from elsewhere.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

class ScriptWatchdog {
 public:
  enum class Reason { None, Stopped, HeapLimit };
  static constexpr double kCheckInterval = 0.02;

  // Arms the check on `group`; `stopRequested` must outlive the watchdog.
  ScriptWatchdog(JSContextGroupRef group, uint64_t heapLimitBytes, const std::atomic<bool>& stopRequested);
  ~ScriptWatchdog();
  ScriptWatchdog(const ScriptWatchdog&) = delete;
  ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

  // Why the watchdog ended the script, or would end it now. Once not None it
  // stays so: a script layer that was ended runs no more script.
  Reason check(JSContextRef context);
  // check(), from a native function the script called: when the script must
  // end, the engine's time limit is made to pass at once, so that the engine
  // ends the script with the exception it cannot catch, at its next check
  // (its next loop turn or call).
  Reason checkAtCall(JSContextRef context);
  Reason reason() const { return reason_; }
  uint64_t heapLimitBytes() const { return heapLimitBytes_; }
  // The heap's size when last measured.
  uint64_t heapBytes() const { return heapBytes_; }

  // Resident memory of the process, in bytes (the largest value when
  // unknown, so that the heap is measured).
  static uint64_t residentBytes();

 private:
  static bool limitReached(JSContextRef context, void* data);
  void arm();
  bool heapOverLimit(JSContextRef context);

  const JSContextGroupRef group_;
  const uint64_t heapLimitBytes_;
  const std::atomic<bool>& stopRequested_;
  Reason reason_ = Reason::None;
  bool endArmed_ = false;
  uint64_t heapBytes_ = 0;
  std::chrono::steady_clock::time_point nextMeasure_{};
};

}  // namespace platform
