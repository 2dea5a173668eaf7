#include "DatabaseManager.h"

#include <sqlite3.h>

#include <filesystem>
#include <mutex>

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
    openDatabase(db);
    if (!db.executeUpdate(createTableSql())) logSqlError(createTableSql(), db.lastErrorMessage());
    db.close();
  });
}

void DatabaseManager::cleanOldData(const std::string& path) {
  auto prefs = Preferences::standard();
  if (prefs->boolValue(kCleanOldDataKey)) return;
  prefs->set(kCleanOldDataKey, true);
  std::error_code ec;
  if (!fs::remove(path, ec) || ec) Log::format("delete file:%s failed", path.c_str());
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
  return true;
}

std::optional<std::string> DatabaseManager::tableSql(const std::string& tableName) {
  if (tableName.empty() || !queue_) return std::nullopt;
  std::optional<std::string> sql;
  queue_->inDatabase([&](platform::Database& db) {
    openDatabase(db);
    // The name is bound, never spliced into the statement.
    auto rs = db.executeQuery("select sql from sqlite_master where tbl_name=? and type='table'", {Value(tableName)});
    if (rs && rs->next()) sql = rs->stringForColumn("sql");
    if (rs) rs->close();
    db.close();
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
    db.close();
  });
  if (!ok || errorCode != 0) logSqlError(sql, errorMessage);
  return ok;
}
