#include "DatabaseManager.h"

#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "ReportCutoff.h"
#include "database/Database.h"
#include "database/DatabaseQueue.h"
#include "database/ResultSet.h"
#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "foundation/Date.h"
#include "foundation/Log.h"
#include "foundation/Preferences.h"

namespace fs = std::filesystem;
using platform::Log;
using platform::Preferences;
using platform::Value;

namespace {

std::mutex instanceMutex;
std::shared_ptr<DatabaseManager> dbShareInstance;

const char* kCleanOldDataKey = "cleanOldData18";
const char* kImagrationKey = "imagrationPosition";

// SQLite accepts the threading mode only before it is initialised in the
// process, so the request is made once, before the library's first open.
void requestSerializedMode() {
  static std::once_flag once;
  std::call_once(once, [] {
    int rc = sqlite3_config(SQLITE_CONFIG_SERIALIZED);
    if (rc != SQLITE_OK) {
      Log::format("setting sqlite thread safe mode to serialized failed!!! return code: %d", rc);
    }
  });
}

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

bool isDamageCode(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Renames `from` to `to` when `from` exists.
void moveIfPresent(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (fs::exists(from, ec)) fs::rename(from, to, ec);
}

}  // namespace

std::shared_ptr<DatabaseManager> DatabaseManager::shareInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex);
  if (!dbShareInstance) dbShareInstance = std::make_shared<DatabaseManager>(databasePath());
  return dbShareInstance;
}

void DatabaseManager::resetSharedInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex);
  dbShareInstance.reset();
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
  // Before the wrapper's first open, while SQLite still accepts it.
  requestSerializedMode();
  std::string path = databasePath();
  cleanOldData(path);

  std::error_code ec;
  if (!fs::exists(path, ec)) {
    auto seed = platform::Bundle::main()->pathForResource("XQInfo.sqlite", "");
    if (seed && fs::exists(*seed, ec)) {
      if (!fs::copy_file(*seed, path, ec)) Log::format("copy db file fail:%s", ec.message().c_str());
    }
  }

  queue_ = platform::DatabaseQueue::create(path);
  if (!queue_) return;
  queue_->inDatabase([](platform::Database& db) {
    // The wrapper opened this handle with its own open step.
    if (db.hasOpenHandle()) configureConnection(db);
    openDatabase(db);
    std::string damage = damageOf(db);
    if (!damage.empty()) replaceDamaged(db, damage);
    createSchema(db);
    closeDatabase(db);
  });
}

const char* DatabaseManager::createIndexSql() {
  return "create index if not exists FlowInfo_timestamp on FlowInfo (timestamp)";
}

// The FlowInfo table, the index that range queries use and the report's
// cut-off (both made on files written before they existed, too).
bool DatabaseManager::createSchema(platform::Database& db) {
  if (!db.executeUpdate(createTableSql())) {
    logSqlError(createTableSql(), db.lastErrorMessage());
    return false;
  }
  if (!db.executeUpdate(createIndexSql())) {
    logSqlError(createIndexSql(), db.lastErrorMessage());
    return false;
  }
  return ReportCutoff::ensure(db);
}

// Why the open file cannot hold the traffic history, or "" when it can (a
// missing table is not damage: it is created).
std::string DatabaseManager::damageOf(platform::Database& db) {
  auto rs = db.executeQuery("pragma table_info(FlowInfo)");
  std::vector<std::string> missing = {"id", "wOByte", "wIByte", "mOByte", "mIByte", "timestamp"};
  bool hasTable = false;
  while (rs && rs->next()) {
    hasTable = true;
    std::string name = rs->stringForColumn("name").value_or("");
    std::erase(missing, name);
  }
  if (rs) rs->close();
  if (isDamageCode(db.lastErrorCode())) return db.lastErrorMessage();
  if (hasTable && !missing.empty()) return "FlowInfo has no column " + missing.front();
  return "";
}

bool DatabaseManager::recoverIfDamaged(platform::Database& db) {
  std::string damage = isDamageCode(db.lastErrorCode()) ? db.lastErrorMessage() : damageOf(db);
  if (damage.empty()) return false;
  replaceDamaged(db, damage);
  return createSchema(db);
}

// Keeps the damaged file (and its log) under a new name and reopens the
// connection on a fresh file.
void DatabaseManager::replaceDamaged(platform::Database& db, const std::string& damage) {
  std::string path = db.path();
  db.close();
  std::string kept = path + ".damaged-" + std::to_string(static_cast<long long>(platform::Date::now().timeIntervalSince1970()));
  std::error_code ec;
  for (int n = 1; fs::exists(kept, ec); n++) {
    kept = path + ".damaged-" + std::to_string(static_cast<long long>(platform::Date::now().timeIntervalSince1970())) +
           "-" + std::to_string(n);
  }
  fs::rename(path, kept, ec);
  if (ec) {
    // Cannot keep it: the history would be lost by making a fresh file here.
    Log::format("Traffic database %s is damaged (%s) and cannot be moved aside: %s", path.c_str(), damage.c_str(),
                ec.message().c_str());
    openDatabase(db);
    return;
  }
  moveIfPresent(path + "-wal", kept + "-wal");
  moveIfPresent(path + "-journal", kept + "-journal");
  fs::remove(path + "-shm", ec);
  Log::format("Traffic database %s is damaged (%s); kept as %s, starting a fresh one", path.c_str(), damage.c_str(),
              kept.c_str());
  openDatabase(db);
}

void DatabaseManager::cleanOldData(const std::string& path) {
  auto prefs = Preferences::standard();
  if (prefs->boolValue(kCleanOldDataKey)) return;
  prefs->set(kCleanOldDataKey, true);
  // Preferences that could not be read look like a first launch, but the
  // history in the file is still unreported: it is never deleted for that.
  if (prefs->hasUnreadableCopy()) {
    Log::format("preferences were unreadable; keeping %s", path.c_str());
    return;
  }
  std::error_code ec;
  if (!fs::remove(path, ec) || ec) Log::format("delete file:%s failed", path.c_str());
  // A log or journal left beside the deleted file would be played into the
  // new one.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(path + suffix, ec);
}

bool DatabaseManager::shouldImagrationPosition() { return !Preferences::standard()->boolValue(kImagrationKey); }

void DatabaseManager::imagrationPositionDone() { Preferences::standard()->set(kImagrationKey, true); }

bool DatabaseManager::openDatabase(platform::Database& db) {
  if (db.hasOpenHandle()) return true;
  requestSerializedMode();
  sqlite3* handle = nullptr;
  int rc = sqlite3_open(db.path().c_str(), &handle);
  if (rc != SQLITE_OK) {
    Log::format("error opening!: %d", rc);
    sqlite3_close(handle);
    return false;
  }
  db.setHandle(handle);
  if (db.busyRetryTimeout() > 0) db.applyBusyHandler();
  configureConnection(db);
  return true;
}

void DatabaseManager::configureConnection(platform::Database& db) {
  db.executeUpdate("pragma journal_mode=WAL");
  db.executeUpdate("pragma synchronous=NORMAL");
}

void DatabaseManager::closeDatabase(platform::Database& db) { db.closeStatements(); }

std::optional<std::string> DatabaseManager::tableSql(const std::string& tableName) {
  if (tableName.empty() || !queue_) return std::nullopt;
  std::optional<std::string> sql;
  queue_->inDatabase([&](platform::Database& db) {
    openDatabase(db);
    // The name is bound, never spliced into the statement.
    auto rs = db.executeQuery("select sql from sqlite_master where tbl_name=? and type='table'", {Value(tableName)});
    if (rs && rs->next()) sql = rs->stringForColumn("sql");
    if (rs) rs->close();
    closeDatabase(db);
  });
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
  if (!queue_) return false;
  bool ok = false;
  int errorCode = 0;
  std::string errorMessage;
  queue_->inDatabase([&](platform::Database& db) {
    openDatabase(db);
    ok = db.executeUpdate(sql, arguments ? *arguments : platform::Array{});
    errorCode = db.lastErrorCode();
    errorMessage = db.lastErrorMessage();
    closeDatabase(db);
  });
  if (!ok || errorCode != 0) logSqlError(sql, errorMessage);
  return ok;
}
