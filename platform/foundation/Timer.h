// Timer: a one-shot or repeating timer on a run loop. Intervals are measured
// on the monotonic clock, so a step of the wall clock neither delays nor
// hurries a timer. A repeating timer keeps its phase: after a late firing the
// next one is at the next multiple of the interval from its schedule.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  // A timer scheduled on the calling thread's run loop in its default mode,
  // first due `interval` seconds from now. The timer holds `action` (and what
  // it captures) until it is invalidated.
  static std::shared_ptr<Timer> scheduled(double interval, bool repeats, std::function<void()> action);

  Timer(double interval, bool repeats, std::function<void()> action);

  // Runs the action now, on the calling thread; the schedule stays as it is
  // (a one-shot timer is invalidated by it).
  void fire();
  // Stops the timer for good and drops its action; safe from any thread.
  void invalidate();
  bool isValid() const { return valid_; }
  double interval() const { return interval_; }
  bool repeats() const { return repeats_; }
  // The next firing, in seconds on Clock::monotonicNow().
  double fireDate() const;

  // Used by RunLoop: fires when due by `now` (monotonic); returns true when
  // it fired.
  bool fireIfDue(double now);
  // Used by RunLoop: takes the timer onto one loop; false when it is on a
  // loop already or invalid. Each later invalidation counts in
  // `invalidations`, which tells the loop when to sweep out what it holds in
  // vain.
  bool claimForRunLoop(std::shared_ptr<std::atomic<long>> invalidations);

 private:
  const double interval_;
  const bool repeats_;
  std::atomic<bool> valid_{true};
  mutable std::mutex mutex_;
  bool claimed_ = false;
  std::shared_ptr<std::atomic<long>> invalidations_;
  double fireDate_ = 0;
  // Shared so that a firing keeps the action alive while invalidate() drops
  // the timer's own reference (an action may invalidate its own timer).
  std::shared_ptr<const std::function<void()>> action_;

  double nextFireDateAfter(double now) const;
};

}  // namespace platform
