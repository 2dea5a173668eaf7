#include "database/DatabaseQueue.h"

#include "foundation/GuardedBlock.h"
#include "foundation/Log.h"
#include "foundation/WorkerPool.h"

namespace platform {

std::shared_ptr<DatabaseQueue> DatabaseQueue::create(const std::string& path) {
  std::shared_ptr<DatabaseQueue> queue(new DatabaseQueue(path));
  if (!queue->database_.open(Database::kReadWriteCreate)) {
    Log::format("Could not create database queue for path %s: %d \"%s\"", path.c_str(),
                queue->database_.lastErrorCode(), queue->database_.lastErrorMessage().c_str());
    return nullptr;
  }
  return queue;
}

std::shared_ptr<DatabaseQueue> DatabaseQueue::createUnopened(const std::string& path) {
  return std::shared_ptr<DatabaseQueue>(new DatabaseQueue(path));
}

DatabaseQueue::DatabaseQueue(const std::string& path) : database_(path), label_("database queue " + path) {}

DatabaseQueue::~DatabaseQueue() {
  // A failed close was logged; nothing more can be done here.
  std::lock_guard<std::mutex> turn(turn_);
  static_cast<void>(database_.close());
}

bool DatabaseQueue::inDatabase(const std::function<void(Database&)>& block) {
  if (runner_.load() == std::this_thread::get_id()) {
    Log::format("inDatabase called from within a block of the same queue (%s); refused",
                database_.path().c_str());
    return false;
  }
  std::unique_lock<std::mutex> turn(turn_, std::defer_lock);
  {
    // A pool thread waiting here may hold up other queues' blocks; the pool
    // lends them another thread meanwhile.
    WorkerPool::BlockingScope waiting;
    turn.lock();
  }
  runner_ = std::this_thread::get_id();
  bool completed = runGuarded(label_, [&] { block(database_); });
  runner_ = std::thread::id();
  return completed;
}

}  // namespace platform
