#include "Timer.h"

#include <cmath>

#include "Clock.h"
#include "RunLoop.h"

namespace platform {

namespace {
// Like the platform's timers, a non-positive interval means a tenth of a
// millisecond, so a repeating timer cannot spin.
constexpr double kMinimumInterval = 0.0001;
}  // namespace

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, std::function<void()> action) {
  auto timer = std::make_shared<Timer>(interval, repeats, std::move(action));
  RunLoop::current().addTimer(timer);
  return timer;
}

Timer::Timer(double interval, bool repeats, std::function<void()> action)
    : interval_(interval > 0 ? interval : kMinimumInterval),
      repeats_(repeats),
      fireDate_(Clock::monotonicNow() + interval_),
      action_(std::make_shared<const std::function<void()>>(std::move(action))) {}

void Timer::fire() {
  std::shared_ptr<const std::function<void()>> action;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_) return;
    action = action_;
  }
  if (action && *action) (*action)();
  if (!repeats_) invalidate();
}

void Timer::invalidate() {
  std::shared_ptr<const std::function<void()>> dropped;
  std::shared_ptr<std::atomic<long>> invalidations;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (valid_) invalidations = invalidations_;
    valid_ = false;
    dropped = std::move(action_);
  }
  if (invalidations) ++*invalidations;
  // `dropped` releases the captures here, outside the lock, unless a firing
  // in progress still holds them.
}

double Timer::fireDate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fireDate_;
}

bool Timer::fireIfDue(double now) {
  std::shared_ptr<const std::function<void()>> action;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_ || now < fireDate_) return false;
    action = action_;
    if (repeats_) fireDate_ = nextFireDateAfter(now);
  }
  if (action && *action) (*action)();
  if (!repeats_) invalidate();
  return true;
}

bool Timer::claimForRunLoop(std::shared_ptr<std::atomic<long>> invalidations) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid_ || claimed_) return false;
  claimed_ = true;
  invalidations_ = std::move(invalidations);
  return true;
}

// The first date of the timer's schedule (fire date plus whole intervals)
// that lies after `now`: a late firing does not shift the phase.
double Timer::nextFireDateAfter(double now) const {
  double next = fireDate_ + interval_;
  if (next > now) return next;
  double missed = std::floor((now - fireDate_) / interval_);
  next = fireDate_ + (missed + 1) * interval_;
  if (next <= now) next += interval_;
  return next;
}

}  // namespace platform
