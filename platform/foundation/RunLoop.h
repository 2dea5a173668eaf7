// RunLoop: runs queued blocks and due timers on one thread. The main run loop
// belongs to the process's main thread.
//
// RunLoop::main().perform is the one way to post a block to the main thread.
// A block that lets an exception escape is logged, as a queue's block is
// ("Block on queue main ended by an exception ..."), and dropped; the loop
// runs on.
// Timers are measured against Clock's monotonic clock, so a test that moves the manual clock
// makes them due at once.
#pragma once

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

  // Queues a block; safe from any thread. An exception the block lets
  // escape is logged with the loop's label (the main loop's is "main", a
  // thread's loop takes the thread's name) and goes no further.
  void perform(std::function<void()> block);
  void addTimer(const std::shared_ptr<Timer>& timer);

  // Runs until stop(). Safe to call stop() from any thread.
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
