// ThreadGroup: threads that one object owns and joins. Each thread comes with
// a way to ask it to end soon; stopping the group asks every thread still
// running and waits for all of them, so that none outlives the objects its
// work uses. A thread that has finished is joined when the next one starts,
// so the group holds only the threads that run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  // Stops and joins what still runs.
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `work` on a new thread of the group. `stop` asks the work to end
  // soon; it is called at most once, from any thread, possibly after the
  // work has ended. On a group that is stopping, the new thread is asked to
  // stop at once. Throws std::system_error when no thread can be made.
  void start(std::function<void()> work, std::function<void()> stop);

  // Asks every thread to stop and waits until all have ended, those started
  // meanwhile included. Not to be called from a thread of the group.
  void stopAndJoin();

  // Threads started and not yet joined.
  size_t size() const;

 private:
  struct Member {
    std::thread thread;
    std::function<void()> stop;
    bool finished = false;
  };

  void run(uint64_t id, const std::function<void()>& work);
  std::map<uint64_t, std::thread> takeFinishedLocked();

  mutable std::mutex mutex_;
  std::map<uint64_t, Member> members_;
  uint64_t nextId_ = 0;
  bool stopping_ = false;
};

}  // namespace platform
