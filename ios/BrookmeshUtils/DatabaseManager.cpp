#include "DatabaseManager.h"

#include <atomic>
#include <filesystem>
#include <mutex>

#include "PreviousSample.h"
#include "ReportCutoff.h"
#include "TrafficDatabaseFile.h"
#include "database/Database.h"
#include "database/DatabaseQueue.h"
#include "database/ResultSet.h"
#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "foundation/Log.h"
#include "foundation/Preferences.h"

namespace fs = std::filesystem;
using platform::Log;
using platform::Preferences;
using platform::Value;

namespace {

std::mutex instanceMutex;
// Set while the traffic database cannot be opened, so that is said once.
std::atomic<bool> openFailing{false};
// The shared instance. Never destroyed: its connection stays open until the
// process ends, and so do the log files beside the database, as after any
// end of the process.
std::shared_ptr<DatabaseManager>& sharedInstanceSlot() {
  static auto* slot = new std::shared_ptr<DatabaseManager>();
  return *slot;
}

const char* kImagrationKey = "imagrationPosition";

// About 4 MiB of log at the default page size of 4096 bytes.
constexpr int kLogCheckpointPages = 1000;
constexpr int kLogSizeLimit = 4 * 1024 * 1024;

// The traffic database: SQLite's serialized threading mode, which it takes
// only before the process's first open, a write-ahead log and
// synchronous=NORMAL (see the header). A failed open is reported by
// openHandle, once.
constexpr platform::Database::OpenOptions kTrafficOptions{.flags = platform::Database::kReadWriteCreate,
                                                          .serialized = true,
                                                          .writeAheadLog = true,
                                                          .synchronous = platform::Database::Synchronous::Normal,
                                                          .quiet = true};

// "a"b -> "a""b", so a name is always one identifier.
std::string quoteIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void logSqlError(const std::string& sql, const std::string& message) {
  Log::format("sql is %s and database errorMessage = %s", sql.c_str(), message.c_str());
}

}  // namespace

std::shared_ptr<DatabaseManager> DatabaseManager::shareInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex);
  if (!sharedInstanceSlot()) sharedInstanceSlot() = std::make_shared<DatabaseManager>(databasePath());
  return sharedInstanceSlot();
}

void DatabaseManager::resetSharedInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex);
  sharedInstanceSlot().reset();
  openFailing = false;
}

DatabaseManager::DatabaseManager(const std::string&) { createDatabase(); }

std::string DatabaseManager::databasePath() {
  return (fs::path(platform::Container::documentsPath()) / "XQInfo.sqlite").string();
}

const char* DatabaseManager::createTableSql() {
  return "create table if not exists FlowInfo (id integer NOT NULL PRIMARY KEY AUTOINCREMENT,wOByte "
         "integer,wIByte integer, mOByte integer, mIByte integer, timestamp integer)";
}

void DatabaseManager::createDatabase() {
  std::string path = databasePath();
  cleanOldData(path);

  std::error_code ec;
  if (!fs::exists(path, ec)) {
    auto seed = platform::Bundle::main()->pathForResource("XQInfo.sqlite", "");
    if (seed && fs::exists(*seed, ec)) {
      if (!fs::copy_file(*seed, path, ec)) Log::format("copy db file fail:%s", ec.message().c_str());
    }
  }

  // The queue exists even when the file cannot be opened now: every block
  // opens it again until it can.
  queue_ = platform::DatabaseQueue::createUnopened(path);
  // A file that cannot be opened now was said so by the open.
  inDatabase([](platform::Database&) { return true; });
}

bool DatabaseManager::inDatabase(const std::function<bool(platform::Database&)>& work) {
  if (!queue_) return false;
  bool done = false;
  bool queued = queue_->inDatabase([&](platform::Database& db) {
    if (!openDatabase(db)) return;
    done = work(db);
    if (!done && recoverAfterFailure(db)) done = work(db);
    closeDatabase(db);
  });
  return queued && done;
}

const char* DatabaseManager::createIndexSql() {
  return "create index if not exists FlowInfo_timestamp on FlowInfo (timestamp)";
}

// The FlowInfo table, the index that range queries use, the previous sample
// and the report's cut-off (all made on files written before they existed,
// too).
bool DatabaseManager::createSchema(platform::Database& db) {
  if (!db.executeUpdate(createTableSql())) {
    logSqlError(createTableSql(), db.lastErrorMessage());
    return false;
  }
  if (!db.executeUpdate(createIndexSql())) {
    logSqlError(createIndexSql(), db.lastErrorMessage());
    return false;
  }
  return PreviousSample::ensure(db) && ReportCutoff::ensure(db);
}

bool DatabaseManager::recoverIfDamaged(platform::Database& db) {
  std::string damage = db.lastErrorIsDamage() ? db.lastErrorMessage() : TrafficDatabaseFile::damageOf(db);
  if (damage.empty()) return false;
  replaceDamaged(db, damage);
  return createSchema(db);
}

bool DatabaseManager::recoverAfterFailure(platform::Database& db) {
  std::string message = db.lastErrorMessage();
  if (db.lastErrorIsDamage()) return recoverIfDamaged(db);
  if (!db.lastErrorIsMissingTable() && !db.lastErrorWantsNewConnection()) return recoverIfDamaged(db);
  // A missing table or an I/O fault: the files under the connection may
  // have been removed or replaced (the log and its index above all). A new
  // connection sees the files as they are now; it is checked for damage and
  // given its tables.
  std::string path = db.path();
  if (!db.close() || !openDatabase(db)) return false;
  auto rs = db.executeQuery("select 1 from sqlite_master where type='table' and name='FlowInfo'");
  bool hasTable = rs && rs->next();
  if (rs) rs->close();
  // While the tables cannot be made (a full disk), the failed creation said so.
  if (!hasTable) return false;
  Log::format("Traffic database %s failed (%s); opened it again, with its tables", path.c_str(),
              message.c_str());
  return true;
}

void DatabaseManager::checkpoint(platform::Database& db) {
  // TRUNCATE leaves an empty log, so only rows stored after this live in it.
  auto rs = db.executeQuery("pragma wal_checkpoint(TRUNCATE)");
  if (rs && rs->next() && rs->longLongIntForColumn("busy") != 0) {
    Log::format("Traffic database %s: checkpoint could not finish (database busy)", db.path().c_str());
  }
  if (rs) rs->close();
}

// SQLite moves the log into the file once it holds kLogCheckpointPages
// pages (a passive checkpoint at the commit that passes them), and a log
// file grown larger than kLogSizeLimit is cut back to it after a checkpoint.
void DatabaseManager::limitLog(platform::Database& db) {
  if (!db.executeUpdate("pragma wal_autocheckpoint=" + std::to_string(kLogCheckpointPages)) ||
      !db.executeUpdate("pragma journal_size_limit=" + std::to_string(kLogSizeLimit))) {
    Log::format("Traffic database %s: the log's size limit was refused (%s)", db.path().c_str(),
                db.lastErrorMessage().c_str());
  }
}

void DatabaseManager::checkpointSharedInstance() {
  std::shared_ptr<DatabaseManager> manager;
  {
    std::lock_guard<std::mutex> lock(instanceMutex);
    manager = sharedInstanceSlot();
  }
  if (!manager || !manager->queue_) return;
  manager->queue_->inDatabase([](platform::Database& db) {
    if (!db.hasOpenHandle()) return;
    PreviousSample::copyToPreferences(db);
    checkpoint(db);
    closeDatabase(db);
  });
}

// Keeps the damaged file (and its log) under a new name and opens the
// connection again on a fresh file.
void DatabaseManager::replaceDamaged(platform::Database& db, const std::string& damage) {
  if (TrafficDatabaseFile::setAside(db, damage)) openHandle(db);
}

void DatabaseManager::cleanOldData(const std::string& path) { TrafficDatabaseFile::cleanOldData(path); }

bool DatabaseManager::shouldImagrationPosition() { return !Preferences::standard()->boolValue(kImagrationKey); }

void DatabaseManager::imagrationPositionDone() { Preferences::standard()->set(kImagrationKey, true); }

bool DatabaseManager::openDatabase(platform::Database& db) {
  if (db.hasOpenHandle()) {
    std::string moved = TrafficDatabaseFile::movedFile(db);
    if (moved.empty()) return true;
    // Closing checkpoints what the old log holds into the file, so the rows
    // stored since the last checkpoint are kept. A handle that cannot be
    // closed would go on writing where no one reads; the failed close was
    // logged and the block does not run.
    if (!db.close()) return false;
    Log::format("Traffic database %s: %s was removed or replaced; opened it again", db.path().c_str(), moved.c_str());
  }
  if (!openHandle(db)) return false;
  std::string damage = TrafficDatabaseFile::damageOf(db);
  if (!damage.empty()) replaceDamaged(db, damage);
  if (!db.hasOpenHandle()) return false;
  createSchema(db);
  TrafficDatabaseFile::noteLogFiles(db);
  if (openFailing.exchange(false)) Log::format("Traffic database %s is open for writing again", db.path().c_str());
  return true;
}

bool DatabaseManager::openHandle(platform::Database& db) {
  TrafficDatabaseFile::forgetLogFiles(db);
  if (db.open(kTrafficOptions)) {
    limitLog(db);
    return true;
  }
  if (!openFailing.exchange(true)) {
    Log::format("error opening!: %d", db.lastErrorCode());
    Log::format("Traffic database %s cannot be opened for writing (%s); trying again at its next use",
                db.path().c_str(), db.lastErrorMessage().c_str());
  }
  return false;
}

void DatabaseManager::closeDatabase(platform::Database& db) { db.closeStatements(); }

std::optional<std::string> DatabaseManager::tableSql(const std::string& tableName) {
  if (tableName.empty()) return std::nullopt;
  std::optional<std::string> sql;
  if (!inDatabase([&](platform::Database& db) {
        // The name is bound, never spliced into the statement.
        auto rs = db.executeQuery("select sql from sqlite_master where tbl_name=? and type='table'",
                                  {Value(tableName)});
        sql = rs && rs->next() ? rs->stringForColumn("sql") : std::nullopt;
        return db.lastErrorCode() == 0;
      })) {
    return std::nullopt;
  }
  return sql;
}

bool DatabaseManager::createTable(const Value& description) {
  const std::string& tableName = description["tableName"].text();
  const platform::Dictionary& structure = description["structure"].dictionary();
  std::string existing = tableSql(tableName).value_or("");

  if (!existing.empty()) {
    for (const auto& [column, type] : structure) {
      if (existing.find(column) != std::string::npos) continue;
      sqlUpdateOperation("ALTER TABLE " + quoteIdentifier(tableName) + " ADD " + quoteIdentifier(column) + " " +
                             type.text(),
                         nullptr);
    }
    return true;
  }

  std::string columns;
  for (const auto& [column, type] : structure) {
    if (!columns.empty()) columns += ", ";
    columns += quoteIdentifier(column) + " " + type.text();
  }
  std::string sql = "CREATE TABLE IF NOT EXISTS " + quoteIdentifier(tableName);
  const Value& primaryKey = description["primaryKey"];
  if (primaryKey.isArray()) {
    std::string names;
    for (const Value& name : primaryKey.array()) {
      if (!names.empty()) names += ",";
      names += quoteIdentifier(name.text());
    }
    sql += "(" + columns + ", PRIMARY KEY(" + names + "))";
  } else {
    sql += "(" + columns + ")";
  }
  return sqlUpdateOperation(sql, nullptr);
}

bool DatabaseManager::sqlUpdateOperation(const std::string& sql, const platform::Array* arguments) {
  bool ran = false;
  std::string errorMessage;
  bool ok = inDatabase([&](platform::Database& db) {
    ran = true;
    if (db.executeUpdate(sql, arguments ? *arguments : platform::Array{})) return true;
    errorMessage = db.lastErrorMessage();
    return false;
  });
  // A file that cannot be opened was said so by the open.
  if (ran && !ok) logSqlError(sql, errorMessage);
  return ok;
}
