/*
 * Delivers notification files dropped as "*.json" into <root>/push to the handler on the main run
 * loop. start watches the device root for the push folder coming or going. arm opens the folder,
 * checks that it is private and watches it through its descriptor; if that watch fails, a
 * repeating timer looks instead. Watcher events pass through fileChanged to queueLook, which folds
 * them into one deliverCompleteFiles on the main run loop. A file renamed in is delivered at once,
 * one written in place only after it has stayed unchanged for kSettleSeconds, and bad files move
 * to push/rejected, which is trimmed by count and bytes. Calls from other threads reach the inbox
 * through weak pointers to lifetime_.
 */
#include "PushInbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "FolderWatcher.h"
#include "foundation/Clock.h"
#include "foundation/DeviceRoot.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

namespace platform {

namespace {

bool isNotificationName(const std::string& name) {
  // Names starting with a dot are skipped. So ".a.json" and "a.json.tmp" are ignored, and "a.json"
  // is taken.
  return !name.empty() && name[0] != '.' && name.ends_with(".json");
}

// Names of the "*.json" entries waiting in the folder, in name order.
std::vector<std::string> waitingNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form means a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (isNotificationName(name)) names.push_back(name);
  }
  // Sorting gives delivery in name order, and it lets the binary_search in deliverCompleteFiles
  // work on this list.
  std::sort(names.begin(), names.end());
  return names;
}

struct RejectedEntry {
  std::string name;
  timespec changed;  // a rename changes it: when the entry was rejected
  uint64_t bytes;
};

bool newerFirst(const RejectedEntry& a, const RejectedEntry& b) {
  if (a.changed.tv_sec != b.changed.tv_sec) return a.changed.tv_sec > b.changed.tv_sec;
  if (a.changed.tv_nsec != b.changed.tv_nsec) return a.changed.tv_nsec > b.changed.tv_nsec;
  // For example, "a.json.1" sorts above "a.json", so of two entries changed at the same instant
  // the numbered one counts as newer.
  return a.name > b.name;  // of one instant, the numbered name came later
}

std::vector<RejectedEntry> rejectedEntries(const std::string& folder) {
  std::vector<RejectedEntry> entries;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    struct stat st {};
    // lstat counts a symbolic link by its own size, not by its target's.
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    entries.push_back({entry.path().filename().string(), st.st_ctim, static_cast<uint64_t>(st.st_size)});
  }
  return entries;
}

}  // namespace

bool PushInbox::FileState::operator==(const FileState& other) const {
  // A file replaced under the same name changes its inode. One rewritten in place changes its
  // modification time even when its size stays the same.
  return inode == other.inode && size == other.size && modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec;
}

std::string PushInbox::folderPath() { return DeviceRoot::path() + "/push"; }

std::string PushInbox::rejectedFolderPath() { return folderPath() + "/rejected"; }

// lifetime_ owns a pointer to this inbox. Queued lambdas hold only weak copies and do nothing once
// the destructor has reset it.
PushInbox::PushInbox() : lifetime_(std::make_shared<PushInbox*>(this)) {}

PushInbox::~PushInbox() {
  stop();
  lifetime_.reset();
}

void PushInbox::setHandler(Handler handler) {
  bool started;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
    started = started_;
  }
  // Files that arrived while there was no handler stayed in place, because deliverCompleteFiles
  // delivers nothing without one.
  if (started) queueLook();  // files that waited for a handler
}

void PushInbox::start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) return;
    started_ = true;
  }
  auto rootWatcher = std::make_unique<FolderWatcher>();
  bool watchingRoot = rootWatcher->start(
      DeviceRoot::path(),
      [this](const std::string& name, bool) {
        // An empty name means events were lost, and "push" means the push folder was created,
        // removed or renamed. Either way the folder is armed again.
        if (name.empty() || name == "push") queueArm();
      },
      FolderWatcher::Changes::Names);
  if (!watchingRoot) {
    Log::format("Push inbox: cannot watch the device root: %s; a new push folder is seen at the next start",
                strerror(errno));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // If the root watch failed, the unused watcher is destroyed here, and its destructor stops it.
    if (watchingRoot) rootWatcher_ = std::move(rootWatcher);
  }
  arm(true);
  queueLook();
}

void PushInbox::arm(bool creating) {
  const std::string path = folderPath();
  // The folder is created for the owner only. EEXIST means it is already there, which is fine.
  if (creating && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    Log::format("Push inbox: cannot create %s: %s", path.c_str(), strerror(errno));
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat now {}, before {};
  bool same = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stop may have run meanwhile; the new descriptor is closed and nothing is installed.
    if (!started_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    // The same device and inode as the descriptor already held means the folder has not changed,
    // so the current watch stays.
    same = fd >= 0 && folderFd_ >= 0 && ::fstat(fd, &now) == 0 && ::fstat(folderFd_, &before) == 0 &&
           now.st_dev == before.st_dev && now.st_ino == before.st_ino;
  }
  if (same) {
    ::close(fd);
    return;
  }
  std::string problem;
  if (fd < 0) {
    // Gone, and no new one yet: the root's watcher tells when it comes.
    problem = errno == ENOENT && !creating ? "" : strerror(errno);
    std::lock_guard<std::mutex> lock(mutex_);
    // The inbox already has no folder and is not creating one, so the earlier log line still
    // holds.
    if (folderFd_ < 0 && !creating) return;  // said already
  } else if (!DeviceRoot::isPrivateFolder(fd, &problem)) {
    ::close(fd);
    // The folder failed the privacy check: it is dropped, and problem holds the reason.
    fd = -1;
  }
  std::unique_ptr<FolderWatcher> oldWatcher;
  std::shared_ptr<Timer> oldFallback;
  int oldFd;
  bool wasGone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wasGone = folderGone_;
    // This marks the vanished case, so the next arm does not also log that the folder "was
    // replaced".
    folderGone_ = fd < 0 && problem.empty();
    oldWatcher = std::move(watcher_);
    oldFallback = std::move(fallbackTimer_);
    oldFd = folderFd_;
    folderFd_ = fd;
    // Paths go through the descriptor, so listing, reading and moving act on the folder that was
    // opened and checked, even if the path later names another folder.
    folder_ = fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : "";
    // Pending renames and settle records belong to the old folder.
    renamedIn_.clear();
    unsettled_.clear();
  }
  // Outside the lock: the watcher's last call may be waiting for it.
  if (oldWatcher) oldWatcher->stop();
  if (oldFallback) oldFallback->invalidate();
  if (oldFd >= 0) ::close(oldFd);
  if (fd < 0 && problem.empty()) {
    Log::format("Push inbox: %s is gone; waiting for a new folder", path.c_str());
    return;
  }
  if (fd < 0) {
    Log::format("Push inbox: cannot use %s: %s; no notification is delivered from it", path.c_str(), problem.c_str());
    return;
  }
  // A folder that comes after the line that said the old one went needs none.
  if (!creating && !wasGone) Log::format("Push inbox: %s was replaced; watching the new folder", path.c_str());
  // The new folder may bring a large rejected backlog, so it is trimmed right away.
  trimRejected(folder() + "/rejected");
  auto watcher = std::make_unique<FolderWatcher>();
  bool watching = watcher->start(folder(), [this](const std::string& name, bool renamedIn) {
    fileChanged(name, renamedIn);
  });
  std::lock_guard<std::mutex> lock(mutex_);
  if (watching) {
    watcher_ = std::move(watcher);
    return;
  }
  Log::format("Push inbox: cannot watch %s: %s; looking every %g s", path.c_str(), strerror(errno), kSettleSeconds);
  // The repeating timer uses kSettleSeconds as its interval.
  fallbackTimer_ = std::make_shared<Timer>(kSettleSeconds, true, [this] { deliverCompleteFiles(); });
  RunLoop::main().addTimer(fallbackTimer_);
}

// On the root watcher's thread: the folder is looked at again on the main
// run loop, where it is delivered from.
void PushInbox::queueArm() {
  std::weak_ptr<PushInbox*> inbox = lifetime_;
  RunLoop::main().perform([inbox] {
    std::shared_ptr<PushInbox*> alive = inbox.lock();
    // The inbox may have been destroyed or stopped before this ran.
    if (!alive || !(*alive)->isStarted()) return;
    (*alive)->arm(false);
    (*alive)->queueLook();
  });
}

std::string PushInbox::folder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return folder_;
}

void PushInbox::stop() {
  std::unique_ptr<FolderWatcher> watcher, rootWatcher;
  std::shared_ptr<Timer> settleTimer, fallbackTimer;
  int fd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = false;
    watcher = std::move(watcher_);
    rootWatcher = std::move(rootWatcher_);
    settleTimer = std::move(settleTimer_);
    fallbackTimer = std::move(fallbackTimer_);
    renamedIn_.clear();
    unsettled_.clear();
    fd = folderFd_;
    folderFd_ = -1;
    folder_.clear();
    folderGone_ = false;
  }
  // Outside the lock: the watcher's last call may be waiting for it.
  if (rootWatcher) rootWatcher->stop();
  if (watcher) watcher->stop();
  if (settleTimer) settleTimer->invalidate();
  if (fallbackTimer) fallbackTimer->invalidate();
  if (fd >= 0) ::close(fd);
}

bool PushInbox::isStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

// On the watcher's thread.
void PushInbox::fileChanged(const std::string& name, bool renamedIn) {
  // An empty name passes through, because lost events call for a look at the whole folder.
  if (!name.empty() && !isNotificationName(name)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (renamedIn) {
      renamedIn_.insert(name);
    } else if (!name.empty()) {
      // After this, a file renamed in and then written waits for the settle period like any other.
      renamedIn_.erase(name);  // written after it came in: wait until it settles
    }
  }
  queueLook();
}

// One look at a time waits on the main run loop, however many events come.
void PushInbox::queueLook() {
  // exchange returns the old flag, so only the first caller posts a look.
  if (lookQueued_.exchange(true)) return;
  std::weak_ptr<PushInbox*> inbox = lifetime_;
  RunLoop::main().perform([inbox] {
    std::shared_ptr<PushInbox*> alive = inbox.lock();
    if (!alive) return;
    (*alive)->lookQueued_ = false;
    if ((*alive)->isStarted()) (*alive)->deliverCompleteFiles();
  });
}

int PushInbox::deliverCompleteFiles() {
  Handler handler;
  std::set<std::string> renamedIn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // This returns before the swap, so without a handler the recorded renames are kept for a later
    // look.
    if (!handler_) return 0;
    handler = handler_;
    // The swap takes the renames and leaves an empty set, so each rename speeds up only one look.
    renamedIn.swap(renamedIn_);
  }
  double now = Clock::now();
  std::string folder = this->folder();
  if (folder.empty()) return 0;
  std::vector<std::string> names = waitingNames(folder);
  int delivered = 0;
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    struct stat st;
    // lstat does not follow links, so a symbolic link fails S_ISREG and is rejected.
    if (lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
    if (!S_ISREG(st.st_mode)) {
      reject(name, "not a regular file");
      continue;
    }
    if (!isComplete(name, {st.st_ino, st.st_size, st.st_mtim}, renamedIn.count(name) > 0, now)) continue;
    // The read is limited to kMaxFileBytes. If it fails, refusal says why.
    LocalFile file = Files::readLocal(path, kMaxFileBytes);
    Error error;
    std::optional<Value> value = file.contents ? Json::parse(*file.contents, &error) : std::nullopt;
    if (!file.contents || !value || !value->isDictionary()) {
      reject(name, !file.contents         ? file.refusal
                   : Json::isTooDeep(error) ? error.userInfo["NSDebugDescription"].text()
                                            : "does not hold a JSON object");
      continue;
    }
    // The file is removed before the handler runs, so a file that cannot be removed is never
    // delivered.
    if (std::remove(path.c_str()) != 0) {
      // Delivering a file that stays would deliver it again at every look.
      Log::format("Push inbox: cannot remove %s: %s; not delivered", name.c_str(), strerror(errno));
      continue;
    }
    Log::format("Push inbox: delivering %s", name.c_str());
    handler(value->dictionary());
    ++delivered;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Settle records for names no longer in the folder are dropped, so files already delivered or
    // removed do not keep scheduling settle checks.
    std::erase_if(unsettled_, [&](const auto& entry) {
      return !std::binary_search(names.begin(), names.end(), entry.first);
    });
  }
  scheduleSettleCheck(now);
  return delivered;
}

// Completeness works like this. A file renamed in is complete at once. A file seen for the first
// time, or whose inode, size or modification time differs from the last look, is recorded with now
// and waits. A file seen again unchanged is complete once kSettleSeconds have passed since it was
// recorded; for example, recorded at t and unchanged at t + kSettleSeconds, it is delivered.
bool PushInbox::isComplete(const std::string& name, const FileState& state, bool renamedIn, double now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (renamedIn) {
    unsettled_.erase(name);
    return true;
  }
  auto found = unsettled_.find(name);
  if (found == unsettled_.end() || !(found->second.state == state)) {
    unsettled_[name] = Unsettled{state, now};
    return false;
  }
  if (now - found->second.since < kSettleSeconds) return false;
  unsettled_.erase(found);
  return true;
}

// A look when the earliest unsettled file has had its time; none when every
// file is settled, so an idle inbox sleeps.
void PushInbox::scheduleSettleCheck(double now) {
  std::shared_ptr<Timer> previous, next;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return;
    previous = std::move(settleTimer_);
    if (!unsettled_.empty()) {
      double since = now;
      for (const auto& [name, unsettled] : unsettled_) since = std::min(since, unsettled.since);
      // The timer waits for the oldest record to reach kSettleSeconds, and never less than zero. A
      // record made now gives kSettleSeconds; one made half that long ago gives half.
      double delay = std::max(since + kSettleSeconds - now, 0.0);
      std::weak_ptr<PushInbox*> inbox = lifetime_;
      // The timer fires once, and the previous timer is invalidated below, so at most one settle
      // check is pending.
      next = std::make_shared<Timer>(delay, false, [inbox] {
        if (std::shared_ptr<PushInbox*> alive = inbox.lock()) (*alive)->deliverCompleteFiles();
      });
      settleTimer_ = next;
    }
  }
  if (previous) previous->invalidate();
  if (next) RunLoop::main().addTimer(next);
}

void PushInbox::reject(const std::string& name, const std::string& why) {
  const std::string inbox = this->folder();
  std::string folder = inbox + "/rejected";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // A name already rejected before keeps its file: the new one gets a number.
  std::string target = folder + "/" + name;
  struct stat st;
  // If "a.json" is already rejected, the new file becomes "a.json.1", then "a.json.2", and so on.
  for (int n = 1; lstat(target.c_str(), &st) == 0; ++n) target = folder + "/" + name + "." + std::to_string(n);
  if (std::rename((inbox + "/" + name).c_str(), target.c_str()) == 0) {
    Log::format("Push inbox: %s: %s; moved to push/rejected", name.c_str(), why.c_str());
    // The folder is trimmed after every move, so it stays within its limits.
    trimRejected(folder);
  } else {
    Log::format("Push inbox: %s: %s; cannot move it to push/rejected (%s), so it is removed", name.c_str(),
                why.c_str(), strerror(errno));
    // A file that cannot be moved is removed, so it is not rejected again at every look.
    std::filesystem::remove_all(inbox + "/" + name, ec);
  }
}

void PushInbox::trimRejected(const std::string& rejectedFolder) {
  std::vector<RejectedEntry> entries = rejectedEntries(rejectedFolder);
  std::sort(entries.begin(), entries.end(), newerFirst);
  size_t kept = 0;
  uint64_t keptBytes = 0;
  size_t removed = 0;
  uint64_t removedBytes = 0;
  bool full = false;
  for (const RejectedEntry& entry : entries) {
    // The newest that fit are kept; from the first that does not, the rest go.
    full = full || kept == kRejectedFilesLimit || keptBytes + entry.bytes > kRejectedBytesLimit;
    if (!full) {
      ++kept;
      keptBytes += entry.bytes;
      continue;
    }
    std::error_code ec;
    // remove_all returns -1 on failure; an entry it could not remove is not counted.
    if (std::filesystem::remove_all(rejectedFolder + "/" + entry.name, ec) == static_cast<std::uintmax_t>(-1)) continue;
    ++removed;
    removedBytes += entry.bytes;
  }
  if (removed > 0) {
    Log::format("Push inbox: removed the %zu oldest entries (%llu bytes) of push/rejected, which keeps the newest %zu "
                "of at most %llu bytes in all",
                removed, static_cast<unsigned long long>(removedBytes), kRejectedFilesLimit,
                static_cast<unsigned long long>(kRejectedBytesLimit));
  }
}

}  // namespace platform
