// WorkerPool: the threads that run every serial dispatch queue's blocks.
// Threads start when work arrives and no thread is free, up to the number of
// cores (at most 8), and end after a few idle seconds, so an idle process
// keeps few of them. A thread that waits in a synchronous dispatch does not
// count against that limit: another one may start in its place, so queues
// that wait on each other never starve for a thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

class WorkerPool {
 public:
  // The process's pool; never destroyed, since its threads run until exit.
  static WorkerPool& shared();
  // The name of a pool thread while it runs no queue.
  static constexpr const char* kThreadName = "dispatch-worker";

  // Runs `task` on a pool thread, tasks in the order they were submitted.
  void submit(std::function<void()> task);

  // The most threads that run tasks at once, not counting waiting ones.
  int maxActiveThreads() const { return maxActive_; }
  // Threads alive now, idle or not.
  int threadCount() const;

  // Marks the calling thread as waiting for another queue while it lives.
  // Only pool threads are counted; elsewhere it does nothing.
  class BlockingScope {
   public:
    BlockingScope();
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;

   private:
    bool counted_;
  };

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

 private:
  explicit WorkerPool(int maxActive);
  void work();
  bool startThreadIfNeededLocked();
  void startThread();

  const int maxActive_;
  mutable std::mutex mutex_;
  std::condition_variable workArrived_;
  std::deque<std::function<void()>> tasks_;
  int threads_ = 0;
  int idle_ = 0;
  int blocked_ = 0;
};

}  // namespace platform
