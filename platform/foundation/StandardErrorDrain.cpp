#include "StandardErrorDrain.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>

#include "CrashReport.h"
#include "Log.h"
#include "LogWriter.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace platform {

namespace {

class Drain {
 public:
  Drain(int readEnd, int wake, std::vector<std::string> dropped)
      : readEnd_(readEnd), wake_(wake), dropped_(std::move(dropped)), thread_([this] { run(); }) {}

  // Reads what is left and ends the thread.
  ~Drain() {
    const uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(readEnd_);
    ::close(wake_);
  }

 private:
  void run() {
    pollfd ready[2] = {{readEnd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      if (::poll(ready, 2, -1) < 0 && errno != EINTR) break;
      if (!readAvailable() || (ready[1].revents & POLLIN)) break;
    }
    readAvailable();
    if (!pending_.empty()) logLine(pending_);
  }

  // Reads what the pipe holds now and logs its whole lines. False at the end
  // of the pipe (no writer left).
  bool readAvailable() {
    char chunk[16 * 1024];
    for (;;) {
      const ssize_t n = ::read(readEnd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return true;  // EAGAIN: all read
      if (n == 0) return false;
      pending_.append(chunk, static_cast<size_t>(n));
      logWholeLines();
    }
  }

  void logWholeLines() {
    size_t start = 0;
    for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      logLine(pending_.substr(start, end - start));
    }
    pending_.erase(0, start);
    if (pending_.size() >= StandardErrorDrain::kLongestLine) {
      logLine(pending_);
      pending_.clear();
    }
  }

  void logLine(const std::string& line) {
    if (std::find(dropped_.begin(), dropped_.end(), line) != dropped_.end()) return;
    Log::write(line);
  }

  const int readEnd_;
  const int wake_;
  const std::vector<std::string> dropped_;
  std::string pending_;  // the drain thread's only
  std::thread thread_;
};

std::mutex drainMutex;
Drain* drain = nullptr;  // under drainMutex
int realStandardError = STDERR_FILENO;  // under drainMutex

// Sanitizer reports are written just before the process dies, too late for
// the drain: they go to the real standard error.
void sendSanitizerReportsTo([[maybe_unused]] int fd) {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
#endif
}

}  // namespace

bool StandardErrorDrain::start(std::vector<std::string> dropped) {
  std::lock_guard<std::mutex> lock(drainMutex);
  if (drain) return true;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  const int kept = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (wake < 0 || kept < 0 || ::fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
    for (int fd : {ends[0], ends[1], wake, kept}) {
      if (fd >= 0) ::close(fd);
    }
    return false;
  }
  // The log writer moves to the kept descriptor before descriptor 2 becomes
  // the pipe, so that no log line goes round through the drain.
  realStandardError = kept;
  LogWriter::shared().setDescriptor(kept);
  sendSanitizerReportsTo(kept);
  CrashReport::setDescriptor(kept);
  CrashReport::setUnreadSource(ends[0]);
  ::dup2(ends[1], STDERR_FILENO);
  ::close(ends[1]);
  drain = new Drain(ends[0], wake, std::move(dropped));
  return true;
}

void StandardErrorDrain::stop() {
  std::lock_guard<std::mutex> lock(drainMutex);
  if (!drain) return;
  // Later writes go straight to standard error; what the pipe holds is read
  // before the thread ends.
  ::dup2(realStandardError, STDERR_FILENO);
  sendSanitizerReportsTo(STDERR_FILENO);
  CrashReport::setDescriptor(STDERR_FILENO);
  CrashReport::setUnreadSource(-1);
  delete drain;
  drain = nullptr;
}

}  // namespace platform
