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
#include "WorkerPool.h"

namespace platform {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// runPending() repeats its pass while work keeps turning up, but no more
// often than this, so a block that re-posts itself cannot hold it forever.
constexpr int kMaxPendingPasses = 10;
// runUntil() looks at its condition at least this often, since whatever
// makes it true need not wake the run loop.
constexpr std::chrono::milliseconds kRunUntilPoll{10};
// Invalidated timers stay in the loop until they come up, unless they grow to
// half of what it holds: then they are swept out at once.
constexpr size_t kTimerSweepMinimum = 64;

// The kernel's id of the main thread, 0 until fixed. A kernel id rather than
// std::thread::id, so that any thread can name the initial thread.
std::atomic<pid_t> mainThreadTid{0};

// Set while the thread works for the script layer (RunLoop::ScriptWorkScope).
thread_local int scriptWorkDepth = 0;
thread_local const std::atomic<bool>* scriptWorkOwnerEnding = nullptr;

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

// A pending timer. `order` keeps timers of the same date in the order they
// were added.
struct TimerEntry {
  double date;
  uint64_t order;
  std::shared_ptr<Timer> timer;
};

// The heap functions keep the greatest entry on top; "later" makes that the
// earliest.
bool later(const TimerEntry& a, const TimerEntry& b) {
  if (a.date != b.date) return a.date > b.date;
  return a.order > b.order;
}

}  // namespace

struct RunLoop::Impl {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> blocks;
  // Script work (main loop only) and the posts waiting for room in it.
  std::deque<std::function<void()>> scriptBlocks;
  std::condition_variable scriptRoom;
  size_t scriptWaiters = 0;
  std::vector<TimerEntry> timers;  // a heap, the earliest on top
  uint64_t nextTimerOrder = 0;
  // Timers of `timers` invalidated since they were added.
  std::shared_ptr<std::atomic<long>> invalidations = std::make_shared<std::atomic<long>>(0);
  bool stopRequested = false;
  int running = 0;        // run() and runUntil() calls under way
  bool sleeping = false;  // run() or runUntil() waits on cv
  uint64_t wakeCount = 0;
  bool isMain = false;
  std::thread::id owner = std::this_thread::get_id();
  std::string label = "run loop";  // names the loop in the log line of a block that throws

  int runPass();
  int runScriptSlice();
  int runBlocks();
  int fireDueTimers();
  void waitForWork(std::optional<SteadyTime> deadline);
  std::optional<double> nextFireDateLocked();
  void addTimerLocked(std::shared_ptr<Timer> timer);
  void dropInvalidatedLocked(size_t count);
  void sweepTimersLocked();
  void performAppWork(std::function<void()> block);
  void performScriptWork(std::function<void()> block, const std::atomic<bool>* ownerEnding, bool mayWait);
  bool scriptWorkWaitsLocked(const std::atomic<bool>* ownerEnding) const;
  void setRunning(bool starting);
};

// One pass: script work for its slice, then the blocks queued before the
// pass, in order, then the timers due by now, earliest first. Returns how
// many ran.
int RunLoop::Impl::runPass() {
  int count = runScriptSlice();
  count += runBlocks();
  count += fireDueTimers();
  return count;
}

// At least one block, so that script work moves even behind a slow block;
// none once a stop is asked for.
int RunLoop::Impl::runScriptSlice() {
  const SteadyTime end = std::chrono::steady_clock::now() + RunLoop::kScriptWorkSlice;
  int count = 0;
  for (;;) {
    std::function<void()> block;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (scriptBlocks.empty() || stopRequested) break;
      block = std::move(scriptBlocks.front());
      scriptBlocks.pop_front();
      if (scriptWaiters > 0) scriptRoom.notify_one();
    }
    runGuarded(label, block);
    block = nullptr;  // its captures go inside the slice
    ++count;
    if (std::chrono::steady_clock::now() >= end) break;
  }
  return count;
}

int RunLoop::Impl::runBlocks() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex);
    batch.swap(blocks);
  }
  int count = 0;
  for (auto& block : batch) {
    runGuarded(label, block);
    ++count;
  }
  return count;  // the batch's captures go before the timers run
}

// The due timers leave the heap before any fires, so that a timer added by
// a firing waits for the next pass; a repeating one goes back with its next
// date.
int RunLoop::Impl::fireDueTimers() {
  const double now = Clock::monotonicNow();
  std::vector<std::shared_ptr<Timer>> due;
  {
    std::lock_guard<std::mutex> lock(mutex);
    while (!timers.empty() && timers.front().date <= now) {
      std::pop_heap(timers.begin(), timers.end(), later);
      due.push_back(std::move(timers.back().timer));
      timers.pop_back();
    }
  }
  int count = 0;
  for (auto& timer : due) {
    if (timer->fireIfDue(now)) ++count;
  }
  std::lock_guard<std::mutex> lock(mutex);
  size_t invalid = 0;
  for (auto& timer : due) {
    if (timer->isValid()) {
      addTimerLocked(std::move(timer));
    } else {
      ++invalid;
    }
  }
  dropInvalidatedLocked(invalid);
  return count;
}

void RunLoop::Impl::addTimerLocked(std::shared_ptr<Timer> timer) {
  const double date = timer->fireDate();
  timers.push_back(TimerEntry{date, nextTimerOrder++, std::move(timer)});
  std::push_heap(timers.begin(), timers.end(), later);
}

void RunLoop::Impl::dropInvalidatedLocked(size_t count) { *invalidations -= static_cast<long>(count); }

void RunLoop::Impl::sweepTimersLocked() {
  if (timers.size() < kTimerSweepMinimum || *invalidations * 2 < static_cast<long>(timers.size())) return;
  const size_t before = timers.size();
  std::erase_if(timers, [](const TimerEntry& entry) { return !entry.timer->isValid(); });
  std::make_heap(timers.begin(), timers.end(), later);
  dropInvalidatedLocked(before - timers.size());
}

// Invalidated timers on top are dropped on the way.
std::optional<double> RunLoop::Impl::nextFireDateLocked() {
  size_t invalid = 0;
  while (!timers.empty() && !timers.front().timer->isValid()) {
    std::pop_heap(timers.begin(), timers.end(), later);
    timers.pop_back();
    ++invalid;
  }
  dropInvalidatedLocked(invalid);
  if (timers.empty()) return std::nullopt;
  return timers.front().date;
}

// Sleeps until a block is queued, stop() or wake() is called, the next timer
// is due on the monotonic clock, or `deadline` passes. With the manual clock only
// a wake-up (Clock::advance wakes the main loop) makes a timer due.
void RunLoop::Impl::waitForWork(std::optional<SteadyTime> deadline) {
  std::unique_lock<std::mutex> lock(mutex);
  auto hasWork = [&] { return !blocks.empty() || !scriptBlocks.empty() || stopRequested; };
  if (hasWork()) return;
  std::optional<double> nextFire = nextFireDateLocked();
  if (nextFire && *nextFire <= Clock::monotonicNow()) return;
  if (nextFire && !Clock::isManual()) {
    SteadyTime due = steadyTimeFor(*nextFire);
    if (!deadline || due < *deadline) deadline = due;
  }
  uint64_t seen = wakeCount;
  auto woken = [&] { return hasWork() || wakeCount != seen; };
  sleeping = true;
  if (deadline) {
    cv.wait_until(lock, *deadline, woken);
  } else {
    cv.wait(lock, woken);
  }
  sleeping = false;
}

// Wakes the loop only when it sleeps, and after letting go of the lock, so
// that the woken thread does not run straight into it. A busy loop finds the
// block on its next pass.
void RunLoop::Impl::performAppWork(std::function<void()> block) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    blocks.push_back(std::move(block));
    wake = sleeping;
  }
  if (wake) cv.notify_all();
}

// A post waits only while someone runs the loop to make room.
bool RunLoop::Impl::scriptWorkWaitsLocked(const std::atomic<bool>* ownerEnding) const {
  return scriptBlocks.size() >= RunLoop::kScriptWorkLimit && running > 0 && !stopRequested &&
         !(ownerEnding && ownerEnding->load());
}

void RunLoop::Impl::performScriptWork(std::function<void()> block, const std::atomic<bool>* ownerEnding,
                                      bool mayWait) {
  std::unique_lock<std::mutex> lock(mutex);
  if (mayWait && scriptWorkWaitsLocked(ownerEnding)) {
    lock.unlock();
    WorkerPool::BlockingScope waiting;  // a module queue's pool thread waits here
    lock.lock();
    ++scriptWaiters;
    scriptRoom.wait(lock, [&] { return !scriptWorkWaitsLocked(ownerEnding); });
    --scriptWaiters;
  }
  scriptBlocks.push_back(std::move(block));
  const bool wake = sleeping;
  lock.unlock();
  if (wake) cv.notify_all();
}

void RunLoop::Impl::setRunning(bool starting) {
  std::lock_guard<std::mutex> lock(mutex);
  running += starting ? 1 : -1;
  if (!starting) scriptRoom.notify_all();
}

RunLoop::ScriptWorkScope::ScriptWorkScope(const std::atomic<bool>* ownerEnding) : saved_(scriptWorkOwnerEnding) {
  scriptWorkOwnerEnding = ownerEnding;
  ++scriptWorkDepth;
}

RunLoop::ScriptWorkScope::~ScriptWorkScope() {
  scriptWorkOwnerEnding = saved_;
  --scriptWorkDepth;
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
    made->impl_->isMain = true;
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

void RunLoop::perform(std::function<void()> block) {
  if (impl_->isMain && scriptWorkDepth > 0) {
    performScriptWork(std::move(block), scriptWorkOwnerEnding);
    return;
  }
  impl_->performAppWork(std::move(block));
}

void RunLoop::performScriptWork(std::function<void()> block, const std::atomic<bool>* ownerEnding) {
  if (!impl_->isMain) {
    impl_->performAppWork(std::move(block));
    return;
  }
  impl_->performScriptWork(std::move(block), ownerEnding, !isMainThread());
}

void RunLoop::wakeScriptWork() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->scriptRoom.notify_all();
}

size_t RunLoop::scriptWorkQueued() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->scriptBlocks.size();
}

// A timer is on one loop at most; adding it again does nothing. The new
// timer may be due before the one a sleeping loop waits for.
void RunLoop::addTimer(const std::shared_ptr<Timer>& timer) {
  if (!timer->claimForRunLoop(impl_->invalidations)) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->addTimerLocked(timer);
    impl_->sweepTimersLocked();
    ++impl_->wakeCount;
    wake = impl_->sleeping;
  }
  if (wake) impl_->cv.notify_all();
}

// A stop() that comes before run() is kept, so that a stop sent from another
// thread just before the loop starts is not lost.
void RunLoop::run() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->stopRequested) {
      impl_->stopRequested = false;
      return;
    }
    ++impl_->running;
  }
  for (;;) {
    impl_->runPass();
    impl_->waitForWork(std::nullopt);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->stopRequested) {
      impl_->stopRequested = false;
      --impl_->running;
      impl_->scriptRoom.notify_all();
      return;
    }
  }
}

// Posts of script work that wait for room wait no longer.
void RunLoop::stop() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->stopRequested = true;
  impl_->cv.notify_all();
  impl_->scriptRoom.notify_all();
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
  impl_->setRunning(true);
  bool met = false;
  for (;;) {
    if ((met = done())) break;
    impl_->runPass();
    if ((met = done())) break;
    SteadyTime now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    impl_->waitForWork(std::min(deadline, now + kRunUntilPoll));
  }
  impl_->setRunning(false);
  return met;
}

void RunLoop::wake() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  ++impl_->wakeCount;
  impl_->cv.notify_all();
}

}  // namespace platform
