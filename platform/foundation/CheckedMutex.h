// CheckedMutex: a mutex that knows which thread holds it, so that a function
// which needs the lock can say so with assertHeld() and a debug build
// checks it. It locks like std::mutex and works with std::lock_guard and
// std::unique_lock; a release build keeps no holder and checks nothing.
#pragma once

#include <atomic>
#include <cassert>
#include <mutex>
#include <thread>

namespace platform {

class CheckedMutex {
 public:
  void lock() {
    mutex_.lock();
    setHolder(std::this_thread::get_id());
  }

  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    setHolder(std::this_thread::get_id());
    return true;
  }

  void unlock() {
    setHolder(std::thread::id());
    mutex_.unlock();
  }

  void assertHeld() const {
#ifndef NDEBUG
    assert(holder_.load(std::memory_order_relaxed) == std::this_thread::get_id());
#endif
  }

 private:
  void setHolder([[maybe_unused]] std::thread::id holder) {
#ifndef NDEBUG
    holder_.store(holder, std::memory_order_relaxed);
#endif
  }

  std::mutex mutex_;
#ifndef NDEBUG
  // Only the holder itself can find its own id here, so relaxed order does.
  std::atomic<std::thread::id> holder_{};
#endif
};

}  // namespace platform
