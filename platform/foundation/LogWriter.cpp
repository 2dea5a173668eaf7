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
    // Never destroyed: static destructors may still log.
    auto* created = new LogWriter(STDERR_FILENO);
    std::atexit([] { shared().stop(kExitFlushLimit); });
    return created;
  }();
  return writer;
}

LogWriter::LogWriter(int fd) : fd_(fd) { thread_ = std::thread([this] { run(); }); }

LogWriter::~LogWriter() {
  while (!stop(std::chrono::hours(1))) {
  }
}

void LogWriter::enqueue(const std::string& prefix, const std::string& text) {
  std::string line = prefix + text + "\n";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) {
      // Under the lock, so that lines from several threads stay whole.
      writeOut(line);
      return;
    }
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

bool LogWriter::stop(std::chrono::milliseconds limit) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    queued_.notify_one();
    // The thread says it has ended by setting stopped_ on its way out.
    if (!drained_.wait_for(lock, limit, [this] { return stopped_; })) return false;
  }
  if (thread_.joinable()) thread_.join();
  return true;
}

void LogWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return !lines_.empty() || stopping_; });
    if (lines_.empty()) {
      stopped_ = true;
      drained_.notify_all();
      return;
    }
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
void LogWriter::writeOut(const std::string& line) const {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // Someone made the stream non-blocking; this thread may wait.
      pollfd ready{fd_, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0) continue;
    }
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace platform
