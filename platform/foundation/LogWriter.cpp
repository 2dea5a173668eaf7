#include "LogWriter.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "Log.h"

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

LogWriter::LogWriter(int fd, std::chrono::milliseconds repeatReport) : fd_(fd), repeatReport_(repeatReport) {
  thread_ = std::thread([this] { run(); });
}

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
    if (text == lastText_) {
      if (repeats_++ == 0) firstRepeat_ = Clock::now();
      repeatPrefix_ = prefix;
      if (repeats_ == 1) queued_.notify_one();  // the writer thread times the report
      return;
    }
    queueRepeatNotice();
    if (lines_.size() >= kQueueLines || queuedBytes_ + line.size() > kQueueBytes) {
      ++dropped_;
      // A line after the dropped ones is no repeat of the last one written.
      lastText_.reset();
      return;
    }
    if (dropped_ > 0) {
      queueLine(droppedNotice(prefix));
      dropped_ = 0;
    }
    queueLine(std::move(line));
    lastText_ = text;
  }
  queued_.notify_one();
}

void LogWriter::queueLine(std::string line) {
  queuedBytes_ += line.size();
  lines_.push_back(std::move(line));
}

// The count goes out however full the queue is: it stands for lines that
// took no room.
void LogWriter::queueRepeatNotice() {
  if (repeats_ == 0 || !lastText_) return;
  queueLine(repeatPrefix_ + repeatNotice(repeats_, *lastText_) + "\n");
  repeats_ = 0;
}

std::string LogWriter::repeatNotice(size_t repeats, const std::string& text) {
  const std::string head =
      "last line repeated " + std::to_string(repeats) + (repeats == 1 ? " time: " : " times: ");
  if (head.size() + text.size() <= Log::kLineLimit) return head + text;
  // The line's start names it; the cut falls between characters.
  constexpr size_t kMarkerBytes = 32;  // " [N bytes left out]"
  size_t kept = Log::kLineLimit - head.size() - kMarkerBytes;
  while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xc0) == 0x80) --kept;
  return head + text.substr(0, kept) + " [" + std::to_string(text.size() - kept) + " bytes left out]";
}

std::string LogWriter::droppedNotice(const std::string& prefix) const {
  return prefix + std::to_string(dropped_) + " log line" + (dropped_ == 1 ? " was" : "s were") +
         " dropped while standard error was not read\n";
}

bool LogWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!stopped_ && repeats_ > 0) {
    queueRepeatNotice();
    queued_.notify_one();
  }
  auto drained = [this] { return lines_.empty() && !writing_; };
  if (stopGaveUp_) return drained();
  return drained_.wait_for(lock, limit, drained);
}

bool LogWriter::stop(std::chrono::milliseconds limit) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!stopped_) queueRepeatNotice();
    stopping_ = true;
    queued_.notify_one();
    // The thread says it has ended by setting stopped_ on its way out.
    stopGaveUp_ = !drained_.wait_for(lock, limit, [this] { return stopped_; });
    if (stopGaveUp_) return false;
  }
  if (thread_.joinable()) thread_.join();
  return true;
}

void LogWriter::setDescriptor(int fd) { fd_ = fd; }

void LogWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    auto ready = [this] { return !lines_.empty() || stopping_; };
    if (repeats_ > 0) {
      if (!queued_.wait_until(lock, firstRepeat_ + repeatReport_, ready)) queueRepeatNotice();
    } else {
      queued_.wait(lock, [&] { return ready() || repeats_ > 0; });
    }
    if (lines_.empty()) {
      if (!stopping_) continue;
      if (repeats_ > 0) {
        queueRepeatNotice();
        continue;
      }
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
    const int fd = fd_;
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // Someone made the stream non-blocking; this thread may wait.
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0) continue;
    }
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace platform
