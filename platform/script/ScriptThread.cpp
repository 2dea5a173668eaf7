/*
 * Starts a thread that marks itself as a script thread, names itself, hands its run loop back to
 * the constructor and then runs that loop until stop() queues its end. post() and stop() share
 * mutex_ and stopped_, so no block is queued after the block that stops the loop. The thread
 * fulfils a shared promise once its loop returns; stop() waits on that future and calls the
 * LateEnd hooks when the wait runs long.
 */
#include "ScriptThread.h"

#include <pthread.h>

#include <future>
#include <memory>

#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/WorkerPool.h"

namespace platform {

namespace {

thread_local bool onScriptThread = false;

}  // namespace

ScriptThread::ScriptThread(std::string name) {
  std::promise<RunLoop*> started;
  std::future<RunLoop*> loop = started.get_future();
  // Shared with the thread, which may outlive this object (see stop()).
  auto ending = std::make_shared<std::promise<void>>();
  ended_ = ending->get_future().share();
  // `started` is captured by reference, so the constructor must wait in loop.get() below before
  // its frame ends.
  thread_ = std::thread([name = std::move(name), &started, ending] {
    onScriptThread = true;
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    started.set_value(&RunLoop::current());
    RunLoop::current().run();
    ending->set_value();
  });
  threadId_ = thread_.get_id();
  // Blocks until the thread has its run loop, so runLoop_ is set before any post() or stop() can
  // reach it.
  RunLoop* runLoop = loop.get();
  std::lock_guard<std::mutex> lock(mutex_);
  runLoop_ = runLoop;
}

ScriptThread::~ScriptThread() { stop(); }

bool ScriptThread::post(std::function<void()> block) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return false;
  runLoop_->perform(std::move(block));
  return true;
}

void ScriptThread::stop(std::function<void()> last, LateEnd late) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    RunLoop* runLoop = runLoop_;
    // Queued behind the blocks already posted, so they run first, then `last`, then the loop
    // stops.
    runLoop->perform([runLoop, last = std::move(last)] {
      if (last) last();
      runLoop->stop();
    });
  }
  if (isCurrent()) {
    // The thread cannot wait for itself: a pool thread joins it once it has
    // run its last blocks, and the pool is drained before the process ends.
    Log::write("ScriptThread::stop called on the script thread itself; the thread is left to end alone");
    auto ending = std::make_shared<std::thread>(std::move(thread_));
    WorkerPool::shared().submit([ending] {
      WorkerPool::BlockingScope waiting;
      ending->join();
    });
    return;
  }
  // With late.end set, a thread still running 2 s after stop gets late.end() called, and report
  // learns whether it ended within 3 s more; join follows either way.
  if (late.end && ended_.wait_for(kLateAfter) != std::future_status::ready) {
    late.end();
    const bool ended = ended_.wait_for(kEndAfterLate) == std::future_status::ready;
    if (late.report) late.report(ended);
  }
  thread_.join();
}

bool ScriptThread::isCurrent() const { return std::this_thread::get_id() == threadId_; }

bool ScriptThread::isScriptThread() { return onScriptThread; }

}  // namespace platform
