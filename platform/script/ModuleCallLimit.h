// ModuleCallLimit: how many module calls of one session may wait or run at
// once. The JavaScript thread takes a place for each call and waits while
// none is free, so that a script calling in a loop cannot pile work up in
// the module queues (nor, through them, on the main thread); a call gives
// its place back once it has run. When the session ends, no call waits any
// more and none is taken.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace platform {

class ModuleCallLimit {
 public:
  static constexpr size_t kMaxCalls = 1024;

  explicit ModuleCallLimit(size_t maxCalls = kMaxCalls);

  // Waits for a free place; false once the session ends.
  bool take();
  void give();
  // Ends the waits of take() for good, and those of the session's script
  // work for room on the main thread (see RunLoop::ScriptWorkScope).
  void end();
  // Set by end(); what the session's script work looks at.
  const std::atomic<bool>& ended() const { return ended_; }

 private:
  const size_t maxCalls_;
  std::atomic<bool> ended_{false};
  std::mutex mutex_;
  std::condition_variable room_;
  size_t taken_ = 0;
};

}  // namespace platform
