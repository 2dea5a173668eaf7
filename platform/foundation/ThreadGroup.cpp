#include "ThreadGroup.h"

#include <utility>
#include <vector>

namespace platform {

ThreadGroup::~ThreadGroup() { stopAndJoin(); }

void ThreadGroup::start(std::function<void()> work, std::function<void()> stop) {
  std::map<uint64_t, std::thread> finished;
  bool stopNow = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished = takeFinishedLocked();
    const uint64_t id = nextId_++;
    // The member is in the map before its thread can look for it: the
    // thread takes the lock to mark itself finished.
    Member& member = members_[id];
    try {
      member.thread = std::thread([this, id, work = std::move(work)] { run(id, work); });
    } catch (...) {
      members_.erase(id);
      throw;
    }
    stopNow = stopping_;
    if (!stopNow) member.stop = std::move(stop);
  }
  // Both outside the lock: the stop may take locks of its own, and the
  // joined threads need the lock no more but may still be returning.
  if (stopNow && stop) stop();
  for (auto& [id, thread] : finished) thread.join();
}

void ThreadGroup::run(uint64_t id, const std::function<void()>& work) {
  work();
  std::lock_guard<std::mutex> lock(mutex_);
  auto member = members_.find(id);
  if (member != members_.end()) {
    member->second.finished = true;
    member->second.stop = nullptr;  // lets go of what the stop holds
  }
}

std::map<uint64_t, std::thread> ThreadGroup::takeFinishedLocked() {
  std::map<uint64_t, std::thread> finished;
  for (auto member = members_.begin(); member != members_.end();) {
    if (member->second.finished) {
      finished.emplace(member->first, std::move(member->second.thread));
      member = members_.erase(member);
    } else {
      ++member;
    }
  }
  return finished;
}

void ThreadGroup::stopAndJoin() {
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (auto& [id, member] : members_) {
      if (member.stop) stops.push_back(std::exchange(member.stop, nullptr));
    }
  }
  for (const auto& stop : stops) stop();
  // Threads started while this waits were stopped by start() itself.
  for (;;) {
    std::map<uint64_t, std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (members_.empty()) return;
      for (auto& [id, member] : members_) threads.emplace(id, std::move(member.thread));
      members_.clear();
    }
    for (auto& [id, thread] : threads) thread.join();
  }
}

size_t ThreadGroup::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return members_.size();
}

}  // namespace platform
