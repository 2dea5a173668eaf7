// DispatchQueue: a serial queue with a thread of its own, or the main queue,
// whose blocks the main run loop runs.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class DispatchQueue {
 public:
  // A serial queue; its thread starts at once and ends with the queue, after
  // running what was already queued.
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
  // Runs the block on the queue while the caller waits. A call from the
  // queue's own thread would deadlock: it is refused with a log line and
  // returns false without running the block.
  bool sync(const std::function<void()>& block);
  bool isCurrent() const;

 private:
  struct MainTag {};
  explicit DispatchQueue(MainTag);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
