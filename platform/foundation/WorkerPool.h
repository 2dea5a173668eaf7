// WorkerPool: the threads that run every serial dispatch queue's blocks.
// Threads start when work arrives and no thread is free, up to the number of
// cores (at most 8), and end after a few idle seconds, so an idle process
// keeps few of them. A thread that waits in a synchronous dispatch does not
// count against that limit: another one may start in its place, so queues
// that wait on each other never starve for a thread.
//
// The threads belong to the pool: finish() lets them run what is queued and
// joins them, so that none outlives the process's orderly end.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "ThreadGroup.h"

namespace platform {

class WorkerPool {
 public:
  // The process's pool; never destroyed, since blocks may be queued until
  // the process ends.
  static WorkerPool& shared();
  // The name of a pool thread while it runs no queue.
  static constexpr const char* kThreadName = "dispatch-worker";

  // A pool of its own, for tests; the process's work goes to shared().
  explicit WorkerPool(int maxActive);
  // Finishes the pool.
  ~WorkerPool();

  // Runs `task` on a pool thread, tasks in the order they were submitted.
  // Once the pool has finished, the task runs at once on the calling thread.
  void submit(std::function<void()> task);

  // Waits until no task is queued or running; tasks that tasks submit
  // meanwhile are waited for too. Not to be called from a pool thread.
  void drain();
  // Drains the pool and ends its threads, joining them. Work that threads
  // outside the pool might still submit must be stopped first. Not to be
  // called from a pool thread; a second call does nothing.
  void finish();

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
    WorkerPool* pool_;
  };

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

 private:
  void work();
  bool isIdleLocked() const;
  bool startThreadIfNeededLocked();
  void startThread();
  void stopThreads();

  const int maxActive_;
  mutable std::mutex mutex_;
  std::condition_variable workArrived_;
  std::condition_variable wentIdle_;
  std::deque<std::function<void()>> tasks_;
  int threads_ = 0;
  int idle_ = 0;
  int blocked_ = 0;
  bool stopping_ = false;  // the threads end once nothing is queued
  bool finished_ = false;  // tasks run on the submitting thread
  ThreadGroup threadGroup_;
};

}  // namespace platform
