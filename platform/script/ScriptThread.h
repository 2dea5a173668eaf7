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

  // Runs `last` on the thread after the blocks already posted, ends the
  // thread and waits for it; when the thread has not ended kLateAfter later,
  // runs `whenLate` on the calling thread (to end what holds it) and goes on
  // waiting. Called from the thread itself, it returns at once, and a worker
  // pool thread waits for the thread's end instead.
  void stop(std::function<void()> last = nullptr, std::function<void()> whenLate = nullptr);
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
