#include "database/DatabaseQueue.h"

#include "foundation/Log.h"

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

DatabaseQueue::DatabaseQueue(const std::string& path)
    : database_(path), queue_("database queue " + path) {}

DatabaseQueue::~DatabaseQueue() {
  // The connection belongs to the queue's thread while a block may run.
  // A failed close was logged; nothing more can be done here.
  queue_.sync([this] { static_cast<void>(database_.close()); });
}

bool DatabaseQueue::inDatabase(const std::function<void(Database&)>& block) {
  if (queue_.isCurrent()) {
    Log::format("inDatabase called from within a block of the same queue (%s); refused",
                database_.path().c_str());
    return false;
  }
  return queue_.sync([&] { block(database_); });
}

}  // namespace platform
