// DatabaseQueue: one connection and the serial queue that uses it. Blocks run
// one at a time on the queue's thread while their caller waits, so the
// connection is never used by two threads at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "database/Database.h"
#include "foundation/DispatchQueue.h"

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

  // Runs the block with the connection on the queue and waits for it. A call
  // from a block of this queue would wait for itself: it is refused with a
  // log line, the block is not run and the result is false.
  bool inDatabase(const std::function<void(Database&)>& block);

 private:
  explicit DatabaseQueue(const std::string& path);

  Database database_;
  DispatchQueue queue_;
};

}  // namespace platform
