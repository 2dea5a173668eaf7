/*
 * Counts a session's calls and callbacks under one mutex. takeCall() blocks on room_ until
 * giveCall() frees a place or end() is called; takeCallbacks() never blocks and grants all of
 * `count` or none, logging only the first refusal of a stretch. end() sets ended_, wakes every
 * call waiter and the main loop's waiting script-work posts.
 */
#include "ScriptWorkLimits.h"

#include "foundation/Log.h"

namespace platform {

ScriptWorkLimits::ScriptWorkLimits(size_t maxCalls, size_t maxCallbacks)
    : maxCalls_(maxCalls), maxCallbacks_(maxCallbacks) {}

bool ScriptWorkLimits::takeCall() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++callsWaiting_;
  // With 1024 of 1024 taken, this waits until giveCall() drops the count to 1023 and notifies;
  // once ended_ is set every waiter returns false.
  room_.wait(lock, [this] { return callsTaken_ < maxCalls_ || ended_; });
  --callsWaiting_;
  if (ended_) return false;
  ++callsTaken_;
  return true;
}

void ScriptWorkLimits::giveCall() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --callsTaken_;
  }
  room_.notify_one();
}

size_t ScriptWorkLimits::callsWaiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return callsWaiting_;
}

// A call without callbacks neither needs room nor ends a stretch of refusals.
bool ScriptWorkLimits::takeCallbacks(size_t count, const std::string& callName) {
  if (count == 0) return true;
  size_t waiting = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With 1020 taken and a bound of 1024, a count of 4 fits and 5 is refused.
    if (callbacksTaken_ + count <= maxCallbacks_) {
      callbacksTaken_ += count;
      refusingCallbacks_ = false;
      return true;
    }
    if (refusingCallbacks_) return false;
    refusingCallbacks_ = true;
    waiting = callbacksTaken_;
  }
  // Logged outside the lock, once per stretch of refusals.
  Log::format("Script call of %s refused: %zu of the script's callbacks wait to be given back to it (at most %zu); "
              "calls with callbacks are refused until fewer wait",
              callName.c_str(), waiting, maxCallbacks_);
  return false;
}

void ScriptWorkLimits::giveCallbacks(size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  callbacksTaken_ -= count;
}

size_t ScriptWorkLimits::callbacksTaken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return callbacksTaken_;
}

// The posts of script work look at `ended_` when woken.
void ScriptWorkLimits::end() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  room_.notify_all();
  RunLoop::main().wakeScriptWork();
}

}  // namespace platform
