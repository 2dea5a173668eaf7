// LogWriter: puts finished log lines on standard error from a thread of its
// own, so that a reader who stops reading never stops the threads that log.
// Lines wait in a bounded queue; while it is full new lines are dropped and
// counted, and the count is written as a line of its own before the next
// line that finds room.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace platform {

class LogWriter {
 public:
  // The queue holds at most this many lines and bytes.
  static constexpr size_t kQueueLines = 512;
  static constexpr size_t kQueueBytes = 1 << 20;

  // The one writer of the process, started on first use; never destroyed.
  static LogWriter& shared();

  // Queues the line `prefix` + `text` + newline without waiting for the
  // writer; a count of dropped lines goes out with the same prefix.
  void enqueue(const std::string& prefix, const std::string& text);
  // Waits until every queued line has been written, or `limit` has passed.
  // Returns whether the queue was emptied.
  bool flush(std::chrono::milliseconds limit);

 private:
  LogWriter();
  void run();
  static void writeOut(const std::string& line);
  std::string droppedNotice(const std::string& prefix) const;

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable drained_;
  std::deque<std::string> lines_;
  size_t queuedBytes_ = 0;
  size_t dropped_ = 0;
  bool writing_ = false;
};

}  // namespace platform
