// ScriptThread: the JavaScript thread of one load. It runs a run loop of its
// own, so that blocks posted from any thread and the script layer's timers
// run on it one at a time.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class RunLoop;

class ScriptThread {
 public:
  // `name` names the system thread (15 characters at most are kept).
  explicit ScriptThread(std::string name);
  // Stops the thread if stop() was not called.
  ~ScriptThread();
  ScriptThread(const ScriptThread&) = delete;
  ScriptThread& operator=(const ScriptThread&) = delete;

  // Queues a block; false (and the block dropped) once the thread stops.
  bool post(std::function<void()> block);
  static constexpr std::chrono::seconds kLateAfter{2};
  static constexpr std::chrono::seconds kEndAfterLate{3};

  // What stop() does with a thread that has not ended kLateAfter after it:
  // `end` (on the calling thread) ends what holds it; `report` learns
  // whether the thread then ended within kEndAfterLate.
  struct LateEnd {
    std::function<void()> end;
    std::function<void(bool ended)> report;
  };

  // Runs `last` on the thread after the blocks already posted, ends the
  // thread and waits for it, late or not (see LateEnd). Called from the
  // thread itself, it returns at once, and a worker pool thread waits for
  // the thread's end instead.
  void stop(std::function<void()> last = nullptr, LateEnd late = {});
  bool isCurrent() const;

  // True on any script thread (of any bridge).
  static bool isScriptThread();

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  RunLoop* runLoop_ = nullptr;
  std::thread thread_;
  std::shared_future<void> ended_;
  std::thread::id threadId_;
};

}  // namespace platform
