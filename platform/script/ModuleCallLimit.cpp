/*
 * Bounds the module calls of one session with a counter under a mutex, and makes take() wait on a
 * condition variable until give() frees a place or end() ends the session.
 */
#include "ModuleCallLimit.h"

#include "foundation/RunLoop.h"

namespace platform {

ModuleCallLimit::ModuleCallLimit(size_t maxCalls) : maxCalls_(maxCalls) {}

bool ModuleCallLimit::take() {
  std::unique_lock<std::mutex> lock(mutex_);
  // end() also ends this wait, so a blocked JavaScript thread is freed even when no place comes
  // free.
  room_.wait(lock, [this] { return taken_ < maxCalls_ || ended_; });
  if (ended_) return false;
  ++taken_;
  return true;
}

void ModuleCallLimit::give() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --taken_;
  }
  room_.notify_one();
}

void ModuleCallLimit::end() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  room_.notify_all();
  RunLoop::main().wakeScriptWork();
}

}  // namespace platform
