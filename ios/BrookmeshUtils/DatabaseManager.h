// DatabaseManager: owns the process's traffic database, Documents/XQInfo.sqlite,
// and the one serial database queue through which every read and write of
// the library passes. Every block opens the connection first (openDatabase)
// and closes it last, so the file is closed between blocks.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/Value.h"

namespace platform {
class Database;
class DatabaseQueue;
}  // namespace platform

class DatabaseManager {
 public:
  // The process's one manager, created on first call (thread-safe).
  static std::shared_ptr<DatabaseManager> shareInstance();
  // Forgets the shared instance, so that a test's next call creates a new
  // one in the current container.
  static void resetSharedInstance();

  // Plain initialisation, then createDatabase(). The manager always works on
  // databasePath(); the argument is not used.
  explicit DatabaseManager(const std::string& dbPath);

  static std::string databasePath();
  static const char* createTableSql();

  void createDatabase();
  void cleanOldData(const std::string& path);
  bool shouldImagrationPosition();
  void imagrationPositionDone();

  // The table's creation statement as SQLite keeps it, or nullopt.
  std::optional<std::string> tableSql(const std::string& tableName);
  // Creates a table from {"tableName", "structure": {column: type},
  // "primaryKey": [names]} or adds the columns the existing one lacks.
  bool createTable(const platform::Value& description);
  bool sqlUpdateOperation(const std::string& sql, const platform::Array* arguments);

  std::shared_ptr<platform::DatabaseQueue> queue() const { return queue_; }
  void setQueue(std::shared_ptr<platform::DatabaseQueue> queue) { queue_ = std::move(queue); }

  // The library's own open step, run first by every block.
  static bool openDatabase(platform::Database& db);

 private:
  std::shared_ptr<platform::DatabaseQueue> queue_;
};
