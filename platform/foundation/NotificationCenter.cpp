#include "NotificationCenter.h"

#include <vector>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: threads may still post while the process exits.
  static NotificationCenter& center = *new NotificationCenter();
  return center;
}

int NotificationCenter::addObserver(const std::string& name, Observer observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  int token = nextToken_++;
  observers_[token] = Entry{name, std::move(observer)};
  return token;
}

void NotificationCenter::removeObserver(int token) {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.erase(token);
}

// The observers are called outside the lock, so that one may add or remove
// observers; one removed during this post may still get this notification.
void NotificationCenter::post(const std::string& name, const Value& userInfo) {
  std::vector<Observer> matching;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [token, entry] : observers_) {
      if (entry.name == name) matching.push_back(entry.observer);
    }
  }
  for (const auto& observer : matching) observer(name, userInfo);
}

}  // namespace platform
