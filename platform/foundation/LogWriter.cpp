#include "LogWriter.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace platform {

namespace {

// The lines still queued when the process exits normally are written first;
// a reader that does not read gets this long.
constexpr std::chrono::milliseconds kExitFlushLimit{1000};

}  // namespace

LogWriter& LogWriter::shared() {
  static LogWriter& writer = *[] {
    auto* created = new LogWriter();  // never destroyed: threads log until exit
    std::atexit([] { shared().flush(kExitFlushLimit); });
    return created;
  }();
  return writer;
}

LogWriter::LogWriter() { std::thread([this] { run(); }).detach(); }

void LogWriter::enqueue(const std::string& prefix, const std::string& text) {
  std::string line = prefix + text + "\n";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines_.size() >= kQueueLines || queuedBytes_ + line.size() > kQueueBytes) {
      ++dropped_;
      return;
    }
    if (dropped_ > 0) {
      std::string notice = droppedNotice(prefix);
      queuedBytes_ += notice.size();
      lines_.push_back(std::move(notice));
      dropped_ = 0;
    }
    queuedBytes_ += line.size();
    lines_.push_back(std::move(line));
  }
  queued_.notify_one();
}

std::string LogWriter::droppedNotice(const std::string& prefix) const {
  return prefix + std::to_string(dropped_) + " log line" + (dropped_ == 1 ? " was" : "s were") +
         " dropped while standard error was not read\n";
}

bool LogWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return drained_.wait_for(lock, limit, [this] { return lines_.empty() && !writing_; });
}

void LogWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return !lines_.empty(); });
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    writing_ = true;
    lock.unlock();
    writeOut(line);
    lock.lock();
    writing_ = false;
    queuedBytes_ -= line.size();
    if (lines_.empty()) drained_.notify_all();
  }
}

// A failed write (no reader left, no standard error) loses the line; there is
// nowhere else to say so.
void LogWriter::writeOut(const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // Someone made the stream non-blocking; this thread may wait.
      pollfd ready{STDERR_FILENO, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0) continue;
    }
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace platform
