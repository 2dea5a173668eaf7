// DatabaseManager: owns the process's traffic database, Documents/XQInfo.sqlite,
// and the one serial database queue through which every read and write of
// the library passes. Every block opens the connection first (openDatabase)
// and ends with closeDatabase, which ends the block's statements but keeps
// the handle for the next block: the file is in write-ahead-log mode, and
// closing it would checkpoint and sync at every sample.
//
// Durability: synchronous=NORMAL in WAL mode. A committed sample is in the
// log before the commit returns, so it survives a crash of the process; a
// power loss may lose the last commits since the latest checkpoint but never
// damages the file. A commit costs no sync; a checkpoint (every 1000 pages)
// costs two.
//
// A file that SQLite finds damaged or not a database, or whose FlowInfo
// table lacks its columns, is moved aside as "XQInfo.sqlite.damaged-<seconds>"
// and a fresh one is made, so sampling goes on.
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

  // The library's own open step, run first by every block. A new handle is
  // put into WAL mode with synchronous=NORMAL.
  static bool openDatabase(platform::Database& db);
  // The end of every block: ends its statements, keeps the handle open.
  static void closeDatabase(platform::Database& db);
  // After a failed statement: when the file is damaged, moves it aside,
  // makes a fresh one (table, index and report cut-off) on the same
  // connection and returns true.
  static bool recoverIfDamaged(platform::Database& db);
  static const char* createIndexSql();

 private:
  static void configureConnection(platform::Database& db);
  static std::string damageOf(platform::Database& db);
  static void replaceDamaged(platform::Database& db, const std::string& damage);
  static bool createSchema(platform::Database& db);

  std::shared_ptr<platform::DatabaseQueue> queue_;
};
