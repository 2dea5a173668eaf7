/*
 * Watches one folder through an inotify descriptor, plus an eventfd whose only job is to wake the
 * watcher thread. run() blocks in poll on both descriptors and hands each batch it reads to
 * dispatch. dispatch walks the packed records and calls the handler with each named entry, or with
 * an empty name when the kernel queue overflowed. start calls stop first, so starting again
 * replaces the old watch. stop wakes the thread, joins it and closes both descriptors.
 */
#include "FolderWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

namespace {

// All adds content writes and attribute changes; Names covers only entries created, deleted or
// moved in or out.
constexpr uint32_t kAllChanges = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO;
constexpr uint32_t kNameChanges = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;

}  // namespace

FolderWatcher::~FolderWatcher() { stop(); }

bool FolderWatcher::start(const std::string& folder, Handler handler, Changes changes) {
  const uint32_t events = changes == Changes::All ? kAllChanges : kNameChanges;
  stop();
  inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (inotifyFd_ < 0 || stopFd_ < 0 || inotify_add_watch(inotifyFd_, folder.c_str(), events) < 0) {
    // errno is saved because the close calls inside stop may overwrite it.
    int saved = errno;
    stop();
    errno = saved;
    return false;
  }
  handler_ = std::move(handler);
  thread_ = std::thread([this] { run(); });
  return true;
}

void FolderWatcher::stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (inotifyFd_ >= 0) close(inotifyFd_);
  if (stopFd_ >= 0) close(stopFd_);
  inotifyFd_ = stopFd_ = -1;
  handler_ = nullptr;
}

void FolderWatcher::run() {
  // The buffer is aligned so that the cast in dispatch reads a correctly aligned inotify_event.
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    pollfd fds[] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request wins over any events still pending.
    if (fds[1].revents) return;
    ssize_t length = read(inotifyFd_, buffer, sizeof buffer);
    if (length > 0) dispatch(buffer, static_cast<size_t>(length));
  }
}

void FolderWatcher::dispatch(const char* buffer, size_t length) {
  for (size_t offset = 0; offset + sizeof(inotify_event) <= length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
    // Each record is a header followed by len name bytes, padding included. A record with len 16
    // therefore puts the next one at sizeof(inotify_event) + 16.
    offset += sizeof(inotify_event) + event->len;
    if (event->mask & IN_Q_OVERFLOW) {
      handler_("", false);
    } else if (event->len > 0) {
      handler_(event->name, (event->mask & IN_MOVED_TO) != 0);
    }
  }
}

}  // namespace platform
