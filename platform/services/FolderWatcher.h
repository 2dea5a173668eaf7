// FolderWatcher: tells of changes to the entries of one folder, watched with
// inotify on a thread of its own, so that an idle folder costs no wake-ups.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace platform {

class FolderWatcher {
 public:
  // Called on the watcher's thread with the entry's name: `renamedIn` for an
  // entry renamed into the folder, false for one created or written in place.
  // An empty name means that events were lost: look at the whole folder.
  using Handler = std::function<void(const std::string& name, bool renamedIn)>;

  FolderWatcher() = default;
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // What is watched: every change of an entry, or only entries coming and
  // going (created, removed, renamed in or out), not their contents.
  enum class Changes { All, Names };

  // False, with errno set, when the folder cannot be watched.
  bool start(const std::string& folder, Handler handler, Changes changes = Changes::All);
  // Ends the thread and waits for it: no call is made after this returns.
  void stop();

 private:
  void run();
  void dispatch(const char* buffer, size_t length);

  int inotifyFd_ = -1;
  int stopFd_ = -1;
  Handler handler_;
  std::thread thread_;
};

}  // namespace platform
