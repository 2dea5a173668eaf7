// PushInbox: the push stand-in's inbox, <root>/push/. While started it looks
// at the folder every half second on the main run loop and hands each
// "*.json" file holding a JSON object to the handler as a remote
// notification, in name order, removing the file first so that no
// notification is delivered twice. A file that holds anything else is logged
// and removed. Files whose names start with "." are left alone, so a writer
// can make "<name>.json" appear whole by writing ".<name>" and renaming it.
// While no handler is set the files wait.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/Value.h"

namespace platform {

class Timer;

class PushInbox {
 public:
  using Handler = std::function<void(const Dictionary& notification)>;
  static constexpr double kPollInterval = 0.5;
  static constexpr size_t kMaxFileBytes = 1 << 20;

  static std::string folderPath();

  PushInbox() = default;
  ~PushInbox();
  PushInbox(const PushInbox&) = delete;
  PushInbox& operator=(const PushInbox&) = delete;

  void setHandler(Handler handler);
  // Creates the folder and starts polling on the main run loop; a second
  // start does nothing.
  void start();
  void stop();
  bool isStarted() const;
  // Delivers what waits now, on the calling thread; returns the number of
  // notifications delivered.
  int poll();

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::shared_ptr<Timer> timer_;
};

}  // namespace platform
