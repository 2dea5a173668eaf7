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

// The pool whose thread this is, if any.
thread_local WorkerPool* currentPool = nullptr;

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

WorkerPool::~WorkerPool() { finish(); }

int WorkerPool::threadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

void WorkerPool::submit(std::function<void()> task) {
  bool wakeOne = false;
  bool start = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (finished_) {
      lock.unlock();
      task();
      return;
    }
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
    threadGroup_.start([this] { work(); }, [this] { stopThreads(); });
  } catch (const std::system_error& error) {
    // Out of threads: the work waits for a running thread instead.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --threads_;
    }
    wentIdle_.notify_all();
    Log::format("Dispatch worker thread could not start: %s", error.what());
  }
}

// Asks every idle thread to end; busy ones end once the queue is empty.
void WorkerPool::stopThreads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workArrived_.notify_all();
}

bool WorkerPool::isIdleLocked() const { return tasks_.empty() && idle_ == threads_; }

void WorkerPool::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  wentIdle_.wait(lock, [this] { return isIdleLocked(); });
}

// Once idle, nothing inside the pool can submit; what comes from outside
// after the threads are gone runs on its own thread.
void WorkerPool::finish() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (finished_) return;
    wentIdle_.wait(lock, [this] { return isIdleLocked(); });
    finished_ = true;
  }
  threadGroup_.stopAndJoin();
}

void WorkerPool::work() {
  currentPool = this;
  pthread_setname_np(pthread_self(), kThreadName);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      ++idle_;
      if (isIdleLocked()) wentIdle_.notify_all();
      const bool arrived =
          workArrived_.wait_for(lock, kIdleTimeout, [this] { return !tasks_.empty() || stopping_; });
      --idle_;
      if (!arrived || tasks_.empty()) break;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
  --threads_;
  if (isIdleLocked()) wentIdle_.notify_all();
}

WorkerPool::BlockingScope::BlockingScope() : pool_(currentPool) {
  if (!pool_) return;
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(pool_->mutex_);
    ++pool_->blocked_;
    start = pool_->startThreadIfNeededLocked();
  }
  if (start) pool_->startThread();
}

WorkerPool::BlockingScope::~BlockingScope() {
  if (!pool_) return;
  std::lock_guard<std::mutex> lock(pool_->mutex_);
  --pool_->blocked_;
}

}  // namespace platform
