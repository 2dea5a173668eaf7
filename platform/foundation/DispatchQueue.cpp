#include "DispatchQueue.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "GuardedBlock.h"
#include "Log.h"
#include "RunLoop.h"
#include "WorkerPool.h"

namespace platform {

namespace {

// The queue whose block runs on this thread. The main run loop sets it to the
// main queue around the blocks it runs for it.
thread_local DispatchQueue* currentQueue = nullptr;

class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(DispatchQueue* queue) : saved_(currentQueue) { currentQueue = queue; }
  ~CurrentQueueScope() { currentQueue = saved_; }
  CurrentQueueScope(const CurrentQueueScope&) = delete;
  CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

 private:
  DispatchQueue* saved_;
};

// Waits for one block handed to another thread.
class Completion {
 public:
  void signal() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

void logRefusedSync(const std::string& label) {
  Log::format("dispatch_sync to queue %s from its own thread refused", label.c_str());
}

// Names the calling thread after the queue it runs, as far as the system's
// 15 characters allow; only when the name changes.
void nameThread(const std::string& name) {
  thread_local std::string current;
  if (current == name) return;
  current = name;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// Blocks a queue runs before it lets the other queues have their turn.
constexpr int kBlocksPerTurn = 64;

}  // namespace

// What a queue shares with the pool thread that runs it. The running task
// holds it too, so that a queue destroyed from its own block lets the rest
// of its blocks run after the object is gone.
struct QueueState {
  std::string label;
  std::mutex mutex;
  std::condition_variable drained;
  std::deque<std::function<void()>> blocks;
  bool scheduled = false;  // a turn is waiting in the pool or running
  std::atomic<DispatchQueue*> owner{nullptr};
  std::atomic<std::thread::id> runner{};  // the thread running its blocks now
};

struct DispatchQueue::Impl {
  std::string label;
  bool isMain = false;
  std::shared_ptr<QueueState> state;
};

namespace {

void runTurn(const std::shared_ptr<QueueState>& state);

void submitTurn(const std::shared_ptr<QueueState>& state) {
  WorkerPool::shared().submit([state] { runTurn(state); });
}

// One turn of a queue on a pool thread: its blocks in order, one at a time,
// until it is empty or has had kBlocksPerTurn of them; then, if blocks
// remain, it queues up behind the others again.
void runTurn(const std::shared_ptr<QueueState>& state) {
  state->runner = std::this_thread::get_id();
  nameThread(state->label);
  for (int ran = 0; ran < kBlocksPerTurn; ++ran) {
    std::function<void()> block;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->blocks.empty()) {
        state->runner = std::thread::id();
        state->scheduled = false;
        state->drained.notify_all();
        nameThread(WorkerPool::kThreadName);
        return;
      }
      block = std::move(state->blocks.front());
      state->blocks.pop_front();
    }
    CurrentQueueScope scope(state->owner.load());
    runGuarded(state->label, block);
  }
  state->runner = std::thread::id();
  nameThread(WorkerPool::kThreadName);
  submitTurn(state);
}

}  // namespace

DispatchQueue::DispatchQueue(std::string label) : impl_(std::make_unique<Impl>()) {
  impl_->label = std::move(label);
  impl_->state = std::make_shared<QueueState>();
  impl_->state->label = impl_->label;
  impl_->state->owner = this;
}

DispatchQueue::DispatchQueue(MainTag) : impl_(std::make_unique<Impl>()) {
  impl_->label = "main";
  impl_->isMain = true;
}

// Waits until what was queued has run, unless called from one of the
// queue's own blocks: that block is still running, and the rest follow it
// after the object is gone.
DispatchQueue::~DispatchQueue() {
  if (impl_->isMain) return;
  std::shared_ptr<QueueState> state = impl_->state;
  if (isCurrent()) {
    state->owner = nullptr;
    return;
  }
  {
    WorkerPool::BlockingScope waiting;
    std::unique_lock<std::mutex> lock(state->mutex);
    state->drained.wait(lock, [&] { return !state->scheduled; });
  }
  state->owner = nullptr;
}

DispatchQueue& DispatchQueue::main() {
  static DispatchQueue* queue = new DispatchQueue(MainTag{});  // never destroyed: blocks may outlive exit
  return *queue;
}

DispatchQueue* DispatchQueue::current() {
  if (currentQueue) return currentQueue;
  if (RunLoop::isMainThread()) return &main();
  return nullptr;
}

const std::string& DispatchQueue::label() const { return impl_->label; }

bool DispatchQueue::isCurrent() const {
  if (impl_->isMain) return RunLoop::isMainThread();
  return std::this_thread::get_id() == impl_->state->runner.load();
}

void DispatchQueue::async(std::function<void()> block) {
  if (impl_->isMain) {
    // The run loop guards the block, and logs with the same label.
    RunLoop::main().perform([this, block = std::move(block)] {
      CurrentQueueScope scope(this);
      block();
    });
    return;
  }
  const std::shared_ptr<QueueState>& state = impl_->state;
  bool startTurn = false;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->blocks.push_back(std::move(block));
    startTurn = !state->scheduled;
    state->scheduled = true;
  }
  if (startTurn) submitTurn(state);
}

bool DispatchQueue::sync(const std::function<void()>& block) {
  if (isCurrent()) {
    logRefusedSync(impl_->label);
    return false;
  }
  auto done = std::make_shared<Completion>();
  bool completed = false;
  async([this, &block, &completed, done] {
    completed = runGuarded(impl_->label, block);
    done->signal();
  });
  WorkerPool::BlockingScope waiting;
  done->wait();
  return completed;
}

}  // namespace platform
