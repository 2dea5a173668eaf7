#include "DispatchQueue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Log.h"
#include "RunLoop.h"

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
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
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

}  // namespace

// What the worker thread shares with the queue object. The thread holds it
// too, so that a queue destroyed from its own thread can let the thread run
// out after the object is gone.
struct QueueState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> blocks;
  bool stopping = false;
  std::atomic<DispatchQueue*> owner{nullptr};
  std::thread::id threadId;
};

struct DispatchQueue::Impl {
  std::string label;
  bool isMain = false;
  std::shared_ptr<QueueState> state;
  std::thread thread;
};

namespace {

void drainQueue(const std::shared_ptr<QueueState>& state) {
  for (;;) {
    std::function<void()> block;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->cv.wait(lock, [&] { return state->stopping || !state->blocks.empty(); });
      if (state->blocks.empty()) return;  // stopping, and nothing left to run
      block = std::move(state->blocks.front());
      state->blocks.pop_front();
    }
    CurrentQueueScope scope(state->owner.load());
    block();
  }
}

}  // namespace

DispatchQueue::DispatchQueue(std::string label) : impl_(std::make_unique<Impl>()) {
  impl_->label = std::move(label);
  impl_->state = std::make_shared<QueueState>();
  impl_->state->owner = this;
  std::shared_ptr<QueueState> state = impl_->state;
  std::lock_guard<std::mutex> lock(state->mutex);  // threadId is set before any block can look at it
  impl_->thread = std::thread([state] { drainQueue(state); });
  state->threadId = impl_->thread.get_id();
}

DispatchQueue::DispatchQueue(MainTag) : impl_(std::make_unique<Impl>()) {
  impl_->label = "main";
  impl_->isMain = true;
}

DispatchQueue::~DispatchQueue() {
  if (impl_->isMain) return;
  std::shared_ptr<QueueState> state = impl_->state;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->stopping = true;
    state->owner = nullptr;
    state->cv.notify_all();
  }
  // Joining from the queue's own thread would wait for itself; the thread
  // then finishes the queued blocks on its own and ends.
  if (isCurrent()) {
    impl_->thread.detach();
  } else {
    impl_->thread.join();
  }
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
  return std::this_thread::get_id() == impl_->state->threadId;
}

void DispatchQueue::async(std::function<void()> block) {
  if (impl_->isMain) {
    RunLoop::main().perform([this, block = std::move(block)] {
      CurrentQueueScope scope(this);
      block();
    });
    return;
  }
  std::lock_guard<std::mutex> lock(impl_->state->mutex);
  impl_->state->blocks.push_back(std::move(block));
  impl_->state->cv.notify_one();
}

bool DispatchQueue::sync(const std::function<void()>& block) {
  if (isCurrent()) {
    logRefusedSync(impl_->label);
    return false;
  }
  auto done = std::make_shared<Completion>();
  async([&block, done] {
    block();
    done->signal();
  });
  done->wait();
  return true;
}

}  // namespace platform
