// DatabaseQueue: one connection and the serial queue that uses it. Blocks run
// one at a time, each on the thread that calls inDatabase (as a synchronous
// dispatch does), while callers from other threads wait their turn: the
// connection is never used by two threads at once, and a block costs no hand
// over to another thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "database/Database.h"

namespace platform {

class DatabaseQueue {
 public:
  // Opens the connection at once for reading and writing, creating the file
  // when missing. Logs and gives nullptr when that open fails.
  static std::shared_ptr<DatabaseQueue> create(const std::string& path);
  // A queue whose connection is not opened yet: its blocks open it
  // themselves, so a file that cannot be opened now can be tried again.
  static std::shared_ptr<DatabaseQueue> createUnopened(const std::string& path);
  ~DatabaseQueue();
  DatabaseQueue(const DatabaseQueue&) = delete;
  DatabaseQueue& operator=(const DatabaseQueue&) = delete;

  const std::string& path() const { return database_.path(); }

  // Runs the block with the connection once no other block runs. A call
  // from a block of this queue would wait for itself: it is refused with a
  // log line, the block is not run and the result is false. A block that
  // ends by an exception is logged and the result is false.
  bool inDatabase(const std::function<void(Database&)>& block);

 private:
  explicit DatabaseQueue(const std::string& path);

  Database database_;
  std::string label_;
  std::mutex turn_;
  std::atomic<std::thread::id> runner_;  // the thread whose block runs now
};

}  // namespace platform
