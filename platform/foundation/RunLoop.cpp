#include "RunLoop.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "GuardedBlock.h"
#include "Timer.h"

namespace platform {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// runPending() repeats its pass while work keeps turning up, but no more
// often than this, so a block that re-posts itself cannot hold it forever.
constexpr int kMaxPendingPasses = 10;
// runUntil() looks at its condition at least this often, since whatever
// makes it true need not wake the run loop.
constexpr std::chrono::milliseconds kRunUntilPoll{10};

// The kernel's id of the main thread, 0 until fixed. A kernel id rather than
// std::thread::id, so that any thread can name the initial thread.
std::atomic<pid_t> mainThreadTid{0};

pid_t currentTid() {
  thread_local pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  return tid;
}

SteadyTime steadyTimeFor(double monotonicDate) {
  double seconds = std::min(monotonicDate - Clock::monotonicNow(), 86400.0);
  auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::max(seconds, 0.0)));
  return std::chrono::steady_clock::now() + delay;
}

}  // namespace

struct RunLoop::Impl {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> blocks;
  std::vector<std::shared_ptr<Timer>> timers;
  bool stopRequested = false;
  bool sleeping = false;  // run() or runUntil() waits on cv
  uint64_t wakeCount = 0;
  std::thread::id owner = std::this_thread::get_id();
  std::string label = "run loop";  // names the loop in the log line of a block that throws

  int runPass();
  void waitForWork(std::optional<SteadyTime> deadline);
  std::optional<double> nextFireDateLocked() const;
};

// One pass: the blocks queued before it started, in order, then the timers
// due by now, earliest first. Returns how many ran.
int RunLoop::Impl::runPass() {
  std::deque<std::function<void()>> batch;
  std::vector<std::shared_ptr<Timer>> timerSnapshot;
  {
    std::lock_guard<std::mutex> lock(mutex);
    batch.swap(blocks);
    timerSnapshot = timers;
  }
  int count = 0;
  for (auto& block : batch) {
    runGuarded(label, block);
    ++count;
  }
  batch.clear();  // captures go before the timers run

  std::vector<std::pair<double, std::shared_ptr<Timer>>> byDate;
  for (auto& timer : timerSnapshot) byDate.emplace_back(timer->fireDate(), timer);
  std::stable_sort(byDate.begin(), byDate.end(), [](auto& a, auto& b) { return a.first < b.first; });
  double now = Clock::monotonicNow();
  for (auto& [date, timer] : byDate) {
    if (timer->fireIfDue(now)) ++count;
  }

  std::lock_guard<std::mutex> lock(mutex);
  std::erase_if(timers, [](const std::shared_ptr<Timer>& t) { return !t->isValid(); });
  return count;
}

std::optional<double> RunLoop::Impl::nextFireDateLocked() const {
  std::optional<double> next;
  for (auto& timer : timers) {
    if (!timer->isValid()) continue;
    double date = timer->fireDate();
    if (!next || date < *next) next = date;
  }
  return next;
}

// Sleeps until a block is queued, stop() or wake() is called, the next timer
// is due on the monotonic clock, or `deadline` passes. With the manual clock only
// a wake-up (Clock::advance wakes the main loop) makes a timer due.
void RunLoop::Impl::waitForWork(std::optional<SteadyTime> deadline) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!blocks.empty() || stopRequested) return;
  std::optional<double> nextFire = nextFireDateLocked();
  if (nextFire && *nextFire <= Clock::monotonicNow()) return;
  if (nextFire && !Clock::isManual()) {
    SteadyTime due = steadyTimeFor(*nextFire);
    if (!deadline || due < *deadline) deadline = due;
  }
  uint64_t seen = wakeCount;
  auto woken = [&] { return !blocks.empty() || stopRequested || wakeCount != seen; };
  sleeping = true;
  if (deadline) {
    cv.wait_until(lock, *deadline, woken);
  } else {
    cv.wait(lock, woken);
  }
  sleeping = false;
}

void RunLoop::bindMainToCurrentThread() {
  pid_t none = 0;
  mainThreadTid.compare_exchange_strong(none, currentTid());
}

bool RunLoop::isMainThread() {
  pid_t bound = mainThreadTid.load();
  return currentTid() == (bound != 0 ? bound : getpid());
}

RunLoop& RunLoop::main() {
  pid_t none = 0;
  mainThreadTid.compare_exchange_strong(none, getpid());
  // Never destroyed: blocks and timers may still refer to it at exit.
  static RunLoop* loop = [] {
    auto* made = new RunLoop();
    made->impl_->label = "main";
    return made;
  }();
  return *loop;
}

RunLoop& RunLoop::current() {
  if (isMainThread()) return main();
  thread_local std::unique_ptr<RunLoop> loop;
  if (!loop) {
    loop = std::make_unique<RunLoop>();
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') loop->impl_->label = name;
  }
  return *loop;
}

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {}

RunLoop::~RunLoop() = default;

bool RunLoop::isCurrent() const {
  if (this == &main()) return isMainThread();
  return std::this_thread::get_id() == impl_->owner;
}

// Wakes the loop only when it sleeps, and after letting go of the lock, so
// that the woken thread does not run straight into it. A busy loop finds the
// block on its next pass.
void RunLoop::perform(std::function<void()> block) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->blocks.push_back(std::move(block));
    wake = impl_->sleeping;
  }
  if (wake) impl_->cv.notify_all();
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (std::find(impl_->timers.begin(), impl_->timers.end(), timer) == impl_->timers.end()) {
    impl_->timers.push_back(timer);
  }
  ++impl_->wakeCount;  // the new timer may be due before the one waited for
  impl_->cv.notify_all();
}

// A stop() that comes before run() is kept, so that a stop sent from another
// thread just before the loop starts is not lost.
void RunLoop::run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      if (impl_->stopRequested) {
        impl_->stopRequested = false;
        return;
      }
    }
    impl_->runPass();
    impl_->waitForWork(std::nullopt);
  }
}

void RunLoop::stop() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->stopRequested = true;
  impl_->cv.notify_all();
}

int RunLoop::runPending() {
  int total = 0;
  for (int pass = 0; pass < kMaxPendingPasses; ++pass) {
    int ran = impl_->runPass();
    total += ran;
    if (ran == 0) break;
  }
  return total;
}

bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  SteadyTime deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)));
  for (;;) {
    if (done()) return true;
    impl_->runPass();
    if (done()) return true;
    SteadyTime now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    impl_->waitForWork(std::min(deadline, now + kRunUntilPoll));
  }
}

void RunLoop::wake() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  ++impl_->wakeCount;
  impl_->cv.notify_all();
}

}  // namespace platform
