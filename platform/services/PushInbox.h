// PushInbox: the push layer's inbox, <root>/push/. While started it
// watches the folder (inotify; no polling) and hands each complete "*.json"
// file holding a JSON object to the handler on the main run loop as a remote
// notification, in name order, removing the file first so that no
// notification is delivered twice.
//
// A file is complete when it was renamed into the folder, or once it has
// stayed unchanged for kSettleSeconds: a writer that writes in place is not
// read half-way. Files whose names start with "." are left alone, so a writer
// can also make "<name>.json" appear whole by writing ".<name>" and renaming
// it. A complete file that does not hold a JSON object, and an entry that is
// not a regular file or is larger than kMaxFileBytes, is moved to
// <root>/push/rejected/ with one log line. That folder keeps the newest
// kRejectedFilesLimit entries of at most kRejectedBytesLimit bytes in all:
// older ones are removed first, with one line for each clean-up. While no
// handler is set the files wait.
//
// The inbox works through a descriptor of the folder it opened and checked
// (private to the user) at start, so a link swapped in later does not move
// it elsewhere. It also watches the root: when <root>/push is removed,
// replaced or moved, it opens, checks and watches the new folder, and
// delivers what waits there; each removal or replacement makes one log line.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "foundation/Value.h"

namespace platform {

class FolderWatcher;
class Timer;

class PushInbox {
 public:
  using Handler = std::function<void(const Dictionary& notification)>;
  static constexpr double kSettleSeconds = 2;
  static constexpr size_t kMaxFileBytes = 1 << 20;
  static constexpr size_t kRejectedFilesLimit = 100;
  static constexpr uint64_t kRejectedBytesLimit = 32 << 20;

  static std::string folderPath();
  static std::string rejectedFolderPath();

  PushInbox();
  ~PushInbox();
  PushInbox(const PushInbox&) = delete;
  PushInbox& operator=(const PushInbox&) = delete;

  void setHandler(Handler handler);
  // Creates the folder and starts watching it; what waits there already is
  // looked at on the main run loop. A second start does nothing.
  void start();
  void stop();
  bool isStarted() const;
  // Delivers the complete files waiting now, on the calling thread; returns
  // the number of notifications delivered.
  int deliverCompleteFiles();

 private:
  // What tells a file that changed from one that did not.
  struct FileState {
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileState& other) const;
  };
  struct Unsettled {
    FileState state;
    double since;  // Clock time when the file was first seen in this state
  };

  void fileChanged(const std::string& name, bool renamedIn);
  // Opens, checks and watches <root>/push when it is not the folder watched
  // already; `creating` makes it first when missing.
  void arm(bool creating);
  void queueArm();
  // The folder worked in: a path through the descriptor opened by arm().
  std::string folder() const;
  void queueLook();
  // True when the file is complete; otherwise notes its state.
  bool isComplete(const std::string& name, const FileState& state, bool renamedIn, double now);
  void scheduleSettleCheck(double now);
  void reject(const std::string& name, const std::string& why);
  // Removes the oldest rejected entries beyond the folder's limits.
  static void trimRejected(const std::string& rejectedFolder);

  mutable std::mutex mutex_;
  Handler handler_;
  std::unique_ptr<FolderWatcher> watcher_;
  // Tells when <root>/push comes or goes.
  std::unique_ptr<FolderWatcher> rootWatcher_;
  int folderFd_ = -1;
  std::string folder_;
  // The folder went and the line that says so was logged: the new one comes
  // without another.
  bool folderGone_ = false;
  std::set<std::string> renamedIn_;
  std::map<std::string, Unsettled> unsettled_;
  std::shared_ptr<Timer> settleTimer_;
  // Only where the folder cannot be watched: a look every kSettleSeconds.
  std::shared_ptr<Timer> fallbackTimer_;
  bool started_ = false;
  std::atomic<bool> lookQueued_{false};
  // Held only here; blocks queued on the main run loop hold it weakly, so
  // that none runs after the inbox is gone.
  std::shared_ptr<PushInbox*> lifetime_;
};

}  // namespace platform
