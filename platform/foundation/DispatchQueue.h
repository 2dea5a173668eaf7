// DispatchQueue: a serial queue, or the main queue, whose blocks the main run
// loop runs. Serial queues share the threads of WorkerPool: each runs its
// blocks one at a time, in order, on whichever pool thread takes its turn,
// and that thread carries the queue's label as its name meanwhile. A block
// that lets an exception escape is logged with the label and dropped.
//
// To post a block to the main thread, use RunLoop::main().perform. main() is
// the main thread seen as a queue, for what only a queue offers: current()
// and sync() from another thread; its async() forwards to the run loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class DispatchQueue {
 public:
  // A serial queue. Destroying it waits until what was already queued has
  // run (unless done from one of its own blocks).
  explicit DispatchQueue(std::string label);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  // The main queue: blocks go to RunLoop::main().
  static DispatchQueue& main();
  // The queue whose block is running on the calling thread, or nullptr.
  static DispatchQueue* current();

  const std::string& label() const;
  void async(std::function<void()> block);
  // Runs the block on the queue while the caller waits; false when it ended
  // by an exception. A call from one of the queue's own blocks would
  // deadlock: it is refused with a log line and returns false without
  // running the block.
  bool sync(const std::function<void()>& block);
  bool isCurrent() const;

 private:
  struct MainTag {};
  explicit DispatchQueue(MainTag);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
