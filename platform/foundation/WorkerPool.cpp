#include "WorkerPool.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Log.h"

namespace platform {

namespace {

// A thread with nothing to do for this long ends.
constexpr std::chrono::seconds kIdleTimeout{5};
constexpr int kMostThreads = 8;

thread_local bool onPoolThread = false;

int coreCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(cores), 1, kMostThreads);
}

}  // namespace

WorkerPool& WorkerPool::shared() {
  static WorkerPool* pool = new WorkerPool(coreCount());
  return *pool;
}

WorkerPool::WorkerPool(int maxActive) : maxActive_(std::max(maxActive, 1)) {}

int WorkerPool::threadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

void WorkerPool::submit(std::function<void()> task) {
  bool wakeOne = false;
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    wakeOne = idle_ > 0;
    if (!wakeOne) start = startThreadIfNeededLocked();
  }
  // Outside the lock, so that the woken thread does not run into it.
  if (wakeOne) workArrived_.notify_one();
  if (start) startThread();
}

// Counts a new thread when work waits, none is idle and fewer than the most
// are running; the caller starts it once the lock is released.
bool WorkerPool::startThreadIfNeededLocked() {
  if (tasks_.empty() || idle_ > 0 || threads_ - blocked_ >= maxActive_) return false;
  ++threads_;
  return true;
}

void WorkerPool::startThread() {
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error& error) {
    // Out of threads: the work waits for a running thread instead.
    std::lock_guard<std::mutex> lock(mutex_);
    --threads_;
    Log::format("Dispatch worker thread could not start: %s", error.what());
  }
}

void WorkerPool::work() {
  onPoolThread = true;
  pthread_setname_np(pthread_self(), kThreadName);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      ++idle_;
      const bool arrived = workArrived_.wait_for(lock, kIdleTimeout, [this] { return !tasks_.empty(); });
      --idle_;
      if (!arrived) break;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
  --threads_;
}

WorkerPool::BlockingScope::BlockingScope() : counted_(onPoolThread) {
  if (!counted_) return;
  WorkerPool& pool = shared();
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(pool.mutex_);
    ++pool.blocked_;
    start = pool.startThreadIfNeededLocked();
  }
  if (start) pool.startThread();
}

WorkerPool::BlockingScope::~BlockingScope() {
  if (!counted_) return;
  WorkerPool& pool = shared();
  std::lock_guard<std::mutex> lock(pool.mutex_);
  --pool.blocked_;
}

}  // namespace platform
