// DatabaseManager: owns the process's traffic database, Documents/XQInfo.sqlite,
// and the one serial database queue through which every read and write of
// the library passes. Every block runs through inDatabase, which opens the
// connection first (openDatabase), recovers after a failure and ends with
// closeDatabase, which ends the block's statements but keeps the handle for
// the next block: the file is in write-ahead-log mode, and closing it would
// checkpoint and sync at every sample.
//
// Durability: synchronous=NORMAL in WAL mode. A committed sample is in the
// log before the commit returns, so it survives a crash of the process; a
// power loss may lose the last commits since the latest checkpoint but never
// damages the file, and a row is lost only with the previous sample it moved
// past (PreviousSample). A commit costs no sync; a checkpoint costs two.
//
// Checkpoints: when the log passes about 4 MiB (1000 pages, SQLite's own
// passive checkpoint; the log file is cut back to 4 MiB afterwards), when an
// answered report leaves no rows waiting (FlowInfoDBModel::markReported),
// and at a clean exit. A backlog sent in many reports is checkpointed once,
// after its last.
//
// A file that SQLite finds damaged or not a database, or whose FlowInfo
// table lacks its columns, is moved aside as "XQInfo.sqlite.damaged-<seconds>"
// and a fresh one is made, so sampling goes on. Missing tables are made at
// every open and again when a statement finds them gone. The care of the file
// on disk (damage, the one-time deletion, files replaced under the
// connection) is TrafficDatabaseFile's.
#pragma once

#include <functional>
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

  // Runs `work` on the queue with the connection open. When the work fails
  // (returns false), recoverAfterFailure follows and, if it left the
  // database usable, the work runs once more. The block's statements end
  // afterwards. False when there is no queue, the file could not be opened
  // (the work did not run) or the work failed in the end.
  bool inDatabase(const std::function<bool(platform::Database&)>& work);

  std::shared_ptr<platform::DatabaseQueue> queue() const { return queue_; }
  void setQueue(std::shared_ptr<platform::DatabaseQueue> queue) { queue_ = std::move(queue); }

  // The library's own open step, run first by every block. A new handle is
  // put into WAL mode with synchronous=NORMAL and its log limited to about
  // 4 MiB (see Checkpoints above), a damaged file is replaced
  // and missing tables are made. An open handle whose file or log was
  // removed or replaced from outside is closed and opened again. False when the file cannot be opened for
  // writing (a read-only handle is not kept); the next block tries again.
  static bool openDatabase(platform::Database& db);
  // The end of every block: ends its statements, keeps the handle open.
  static void closeDatabase(platform::Database& db);
  // After a failed statement: when the file is damaged, moves it aside,
  // makes a fresh one (table, index and report cut-off) on the same
  // connection and returns true.
  static bool recoverIfDamaged(platform::Database& db);
  // After any failed statement: a damaged file is replaced as above; a
  // missing table or an I/O fault (the log or its index removed or replaced
  // under the connection) reopens the connection, which makes what is
  // missing. True when the statement is worth trying once more.
  static bool recoverAfterFailure(platform::Database& db);
  // Moves the write-ahead log into the database file and empties it.
  static void checkpoint(platform::Database& db);
  // At a clean exit, on the shared instance's queue if there is one: the
  // preferences' copy of the previous sample (PreviousSample), then the same.
  static void checkpointSharedInstance();
  static const char* createIndexSql();

 private:
  static bool openHandle(platform::Database& db);
  static void limitLog(platform::Database& db);
  static void replaceDamaged(platform::Database& db, const std::string& damage);
  static bool createSchema(platform::Database& db);

  std::shared_ptr<platform::DatabaseQueue> queue_;
};
