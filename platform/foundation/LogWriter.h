// LogWriter: puts finished log lines on standard error from a thread of its
// own, so that a reader who stops reading never stops the threads that log.
// Lines wait in a bounded queue; while it is full new lines are dropped and
// counted, and the count is written as a line of its own before the next
// line that finds room.
//
// A line whose text is the same as the one before it is counted, not
// written: "last line repeated N times: TEXT" follows once another line
// comes, at a flush, or after kRepeatReport while the repeats go on.
//
// stop() writes out the queue and joins the thread; lines logged after it
// are written by the thread that logs them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {

class LogWriter {
 public:
  // The queue holds at most this many lines and bytes.
  static constexpr size_t kQueueLines = 512;
  static constexpr size_t kQueueBytes = 1 << 20;
  // A run of repeated lines is counted in a line at least this often.
  static constexpr std::chrono::milliseconds kRepeatReport{10000};

  // The one writer of the process, on standard error, started on first
  // use; never destroyed. At exit() it is stopped with a second's limit.
  static LogWriter& shared();

  // The notice of `repeats` repeats of `text` (an escaped line's text),
  // within Log::kLineLimit: a longer text is cut, and the bytes left out are
  // counted.
  static std::string repeatNotice(size_t repeats, const std::string& text);

  // A writer of its own on `fd`, for tests.
  explicit LogWriter(int fd, std::chrono::milliseconds repeatReport = kRepeatReport);
  // Stops the writer; with a reader that never reads, it waits for ever.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Queues the line `prefix` + `text` + newline without waiting for the
  // writer; a count of dropped lines goes out with the same prefix.
  void enqueue(const std::string& prefix, const std::string& text);
  // Waits until every queued line (and the count of repeats) has been
  // written, or `limit` has passed. Returns whether the queue was emptied.
  // After a stop that gave up, it does not wait again.
  bool flush(std::chrono::milliseconds limit);
  // Writes out what is queued and ends the thread, joining it. False when
  // the queue was not emptied within `limit` (a reader that does not read):
  // the thread then still waits in its write and cannot be joined, so the
  // process has to end by _exit. Called from one thread at a time.
  bool stop(std::chrono::milliseconds limit);
  // Lines go to `fd` from now on (the process's real standard error, once
  // descriptor 2 is taken for the log; see StandardErrorDrain).
  void setDescriptor(int fd);

 private:
  using Clock = std::chrono::steady_clock;

  void run();
  void writeOut(const std::string& line) const;
  std::string droppedNotice(const std::string& prefix) const;
  // Queues the count of repeats, if any; under the lock.
  void queueRepeatNotice();
  void queueLine(std::string line);

  std::atomic<int> fd_;
  const std::chrono::milliseconds repeatReport_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable drained_;
  std::deque<std::string> lines_;
  size_t queuedBytes_ = 0;
  size_t dropped_ = 0;
  std::optional<std::string> lastText_;  // the text of the last line queued
  size_t repeats_ = 0;                   // of lastText_, not yet counted in a line
  std::string repeatPrefix_;             // the prefix of the latest repeat
  Clock::time_point firstRepeat_;
  bool stopGaveUp_ = false;
  bool writing_ = false;
  bool stopping_ = false;  // the thread ends once the queue is empty
  bool stopped_ = false;   // the thread has ended; lines are written directly
};

}  // namespace platform
