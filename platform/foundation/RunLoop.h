// RunLoop: runs queued blocks and due timers on one thread. The main run loop
// belongs to the process's main thread.
//
// A block that lets an exception escape is logged, as a queue's block is
// ("Block on queue main ended by an exception ..."), and dropped; the loop
// runs on.
// Timers are measured against Clock's monotonic clock, so a test that moves the manual clock
// makes them due at once. Pending timers are kept in order of their fire
// dates; timers due at the same date fire in the order they were added.
//
// The main loop has two queues. The app's queue takes perform(): it has no
// bound and a post never waits. The script-work queue takes
// performScriptWork(): at most kScriptWorkLimit blocks wait there, and a
// post that finds it full waits for room (see performScriptWork). Each pass
// of the main loop runs script work first, for at most kScriptWorkSlice (at
// least one block), then the app's blocks queued before the pass, then the
// timers due by then, so a script cannot starve the app. Each queue runs its
// blocks in the order they were posted; between the queues there is no
// order: a block of script work may run before an app block posted earlier.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

class Timer;

class RunLoop {
 public:
  // The main thread's run loop. The main thread is the one named by
  // bindMainToCurrentThread(), or else the process's initial thread.
  static RunLoop& main();
  // Makes the calling thread the main thread, if none is fixed yet (main()
  // fixes it too). Only for a program whose run loop is not on its initial
  // thread.
  static void bindMainToCurrentThread();
  static bool isMainThread();
  // The calling thread's run loop, made on first use; main() on the main
  // thread.
  static RunLoop& current();
  bool isCurrent() const;

  static constexpr size_t kScriptWorkLimit = 1024;
  static constexpr std::chrono::milliseconds kScriptWorkSlice{20};

  // Marks the calling thread, while the scope lives, as working for the
  // script layer, which marks each module method so: what the thread posts
  // to the main loop with perform(), however deep in the platform layers,
  // is script work, posted with `ownerEnding` as by performScriptWork().
  class ScriptWorkScope {
   public:
    explicit ScriptWorkScope(const std::atomic<bool>* ownerEnding);
    ~ScriptWorkScope();
    ScriptWorkScope(const ScriptWorkScope&) = delete;
    ScriptWorkScope& operator=(const ScriptWorkScope&) = delete;

   private:
    const std::atomic<bool>* saved_;
  };

  // Queues a block; safe from any thread. An exception the block lets
  // escape is logged with the loop's label (the main loop's is "main", a
  // thread's loop takes the thread's name) and goes no further. On the main
  // loop, from a thread in a ScriptWorkScope (and only there), the block is
  // script work and the post may wait, as performScriptWork's does.
  void perform(std::function<void()> block);
  // Queues a block of script work on the main loop (on another loop it is
  // an ordinary block). When kScriptWorkLimit blocks wait, the post waits
  // for room, made as the main loop runs them; on the main thread itself it
  // never waits. The wait ends early, and the block is queued all the
  // same, when no one runs the main loop (run() or runUntil()), when the
  // loop is asked to stop, or when `ownerEnding` (may be null) is set and
  // wakeScriptWork() called: the end of a script layer never waits for a
  // main thread that waits for it.
  void performScriptWork(std::function<void()> block, const std::atomic<bool>* ownerEnding);
  // Wakes posts of script work that wait for room, so that they look at
  // their owner again; call after setting an owner's `ownerEnding`.
  void wakeScriptWork();
  // The blocks of script work waiting to run.
  size_t scriptWorkQueued() const;
  void addTimer(const std::shared_ptr<Timer>& timer);

  // Runs until stop(). Safe to call stop() from any thread; a pass under
  // way gives up its script work at once, and the rest of the pass runs.
  void run();
  void stop();
  // Runs everything that is due now (queued blocks, due timers), without
  // waiting; returns the number of blocks and timer firings run.
  int runPending();
  // Runs until `done` is true or `timeoutSeconds` of real time have passed;
  // returns done().
  bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
  // Wakes a waiting run() so it looks at its timers again.
  void wake();

  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
