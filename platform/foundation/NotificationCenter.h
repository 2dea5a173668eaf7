// NotificationCenter: the in-process notification centre. Posting calls the
// observers of that name synchronously on the posting thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "Value.h"

namespace platform {

class NotificationCenter {
 public:
  using Observer = std::function<void(const std::string& name, const Value& userInfo)>;

  static NotificationCenter& defaultCenter();

  int addObserver(const std::string& name, Observer observer);
  void removeObserver(int token);
  void post(const std::string& name, const Value& userInfo = Value());

 private:
  struct Entry {
    std::string name;
    Observer observer;
  };
  std::mutex mutex_;
  int nextToken_ = 1;
  std::map<int, Entry> observers_;
};

}  // namespace platform
