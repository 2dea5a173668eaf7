// ScriptWorkLimits: what the script of one session may have under way, and
// what happens at each bound. This is the whole contract between a bundle
// and the native app it runs in:
//
//  - Module calls. At most kMaxCalls calls of the session wait in module
//    queues or run. The script's next call waits, on the JavaScript thread,
//    until one of them has run (takeCall()), so a script calling in a loop
//    runs only as fast as its modules.
//  - Callbacks. At most kMaxCallbacks functions that the script passed to
//    module calls wait to be given back to it: held by a module, or called
//    and queued on the JavaScript thread, which gives them to the script
//    only between two of its runs. A call that would pass the bound is
//    refused as a whole (takeCallbacks()): its method does not run and its
//    functions are dropped, with one line for each stretch of refused calls.
//    Such a call cannot wait, since only the script's own return makes room.
//  - Work for the main thread. What a module method posts to the main run
//    loop is script work (the method runs in a MethodScope): it goes to the
//    main loop's script-work queue (RunLoop::performScriptWork), where at
//    most RunLoop::kScriptWorkLimit blocks of all sessions wait, run for
//    RunLoop::kScriptWorkSlice of each pass of the main loop before the
//    app's own blocks and timers. A post that finds the queue full waits for
//    room, so the method, and through the call bound the script, wait.
//  - The end. end() (the session stops) ends every wait for good: a call
//    waiting for a place is refused and none is taken later; a post of
//    script work waiting for room is queued at once.
//
// Besides the bounds, every native function the script calls first asks
// whether the script must end (its stop asked, its heap over the limit) and
// ends it from there (see ScriptWatchdog), so a script that never returns
// is still stopped and held to its heap limit.
//
// Safe from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "foundation/RunLoop.h"

namespace platform {

class ScriptWorkLimits {
 public:
  static constexpr size_t kMaxCalls = 1024;
  static constexpr size_t kMaxCallbacks = 1024;

  explicit ScriptWorkLimits(size_t maxCalls = kMaxCalls, size_t maxCallbacks = kMaxCallbacks);

  // Waits for a free place for a call; false once the session ends.
  bool takeCall();
  void giveCall();
  // The calls waiting in takeCall() now.
  size_t callsWaiting() const;

  // Places for `count` callbacks of the call `callName`, all or none, at
  // once. The first refusal after a call that got its places logs one line.
  bool takeCallbacks(size_t count, const std::string& callName);
  void giveCallbacks(size_t count);
  size_t callbacksTaken() const;

  // Ends the waits for good (see above).
  void end();
  const std::atomic<bool>& ended() const { return ended_; }

  // Marks the calling thread, while it lives, as running a module method of
  // the session: what it posts to the main run loop is the session's
  // script work.
  class MethodScope {
   public:
    explicit MethodScope(const ScriptWorkLimits& limits) : scriptWork_(&limits.ended_) {}

   private:
    RunLoop::ScriptWorkScope scriptWork_;
  };

 private:
  const size_t maxCalls_;
  const size_t maxCallbacks_;
  std::atomic<bool> ended_{false};
  mutable std::mutex mutex_;
  std::condition_variable room_;
  size_t callsTaken_ = 0;
  size_t callsWaiting_ = 0;
  size_t callbacksTaken_ = 0;
  bool refusingCallbacks_ = false;
};

}  // namespace platform
