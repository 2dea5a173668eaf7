#include "DatabaseManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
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
// The log and index files each open connection works with.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};
std::mutex logFilesMutex;
std::map<const platform::Database*, std::map<std::string, FileId>> logFiles;

FileId fileIdOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileId{};
  return FileId{st.st_dev, st.st_ino};
}

// Set while the traffic database cannot be opened, so that is said once.
std::atomic<bool> openFailing{false};
// The shared instance. Never destroyed: its connection stays open until the
// process ends, and so do the log files beside the database, as after any
// end of the process.
std::shared_ptr<DatabaseManager>& sharedInstanceSlot() {
  static auto* slot = new std::shared_ptr<DatabaseManager>();
  return *slot;
}

const char* kCleanOldDataKey = "cleanOldData18";
const char* kImagrationKey = "imagrationPosition";
// Present in every traffic database made by this release.
const char* kReportCutoffTable = "ReportCutoff";

// Every connection of the library asks for SQLite's serialized threading
// mode, which SQLite takes only before its first open in the process.
constexpr platform::Database::OpenOptions kLookOptions{
    .flags = platform::Database::kReadWrite, .serialized = true, .quiet = true};
// The traffic database: write-ahead log, and synchronous=NORMAL (see the
// header). A failed open is reported by openHandle, once.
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

// Removes a file beside the database; one that is not there is fine. A
// failure is logged with the path and the error.
bool removeBeside(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  Log::format("could not remove %s: %s", path.c_str(), std::strerror(errno));
  return false;
}

// Renames `from` to `to` when `from` exists. A log or journal that cannot be
// moved is removed instead: left beside a fresh file, it would be played
// into it.
void moveAsideOrRemove(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT) return;
  Log::format("could not move %s to %s: %s", from.c_str(), to.c_str(), std::strerror(errno));
  removeBeside(from);
}

// Makes the renames in the folder durable; a failure is logged.
void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) Log::format("could not sync folder %s: %s", folder.c_str(), std::strerror(errno));
  if (fd >= 0) ::close(fd);
}

// True only for an existing database whose tables could be listed and
// hold no report cut-off.
bool isFromOlderRelease(const std::string& path) {
  platform::Database db(path);
  if (!db.open(kLookOptions)) return false;
  auto rs = db.executeQuery("select count(*) from sqlite_master where type='table' and name=?",
                            {Value(kReportCutoffTable)});
  return rs && rs->next() && rs->longLongIntForColumn("count(*)") == 0;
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
  if (db.lastErrorIsDamage()) return db.lastErrorMessage();
  if (hasTable && !missing.empty()) return "FlowInfo has no column " + missing.front();
  return "";
}

bool DatabaseManager::recoverIfDamaged(platform::Database& db) {
  std::string damage = db.lastErrorIsDamage() ? db.lastErrorMessage() : damageOf(db);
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

void DatabaseManager::checkpointSharedInstance() {
  std::shared_ptr<DatabaseManager> manager;
  {
    std::lock_guard<std::mutex> lock(instanceMutex);
    manager = sharedInstanceSlot();
  }
  if (!manager || !manager->queue_) return;
  manager->queue_->inDatabase([](platform::Database& db) {
    if (!db.hasOpenHandle()) return;
    checkpoint(db);
    closeDatabase(db);
  });
}

// Keeps the damaged file (and its log) under a new name and reopens the
// connection on a fresh file.
void DatabaseManager::replaceDamaged(platform::Database& db, const std::string& damage) {
  std::string path = db.path();
  // Moving the file from under a handle that stays open would leave the
  // connection writing into the kept copy; the failed close was logged.
  if (!db.close()) return;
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
    openHandle(db);
    return;
  }
  moveAsideOrRemove(path + "-wal", kept + "-wal");
  moveAsideOrRemove(path + "-journal", kept + "-journal");
  removeBeside(path + "-shm");
  syncFolder(fs::path(path).parent_path().string());
  Log::format("Traffic database %s is damaged (%s); kept as %s, starting a fresh one", path.c_str(), damage.c_str(),
              kept.c_str());
  openHandle(db);
}

void DatabaseManager::cleanOldData(const std::string& path) {
  auto prefs = Preferences::standard();
  // Preferences that fail to read may hold the flag: only a flag known to be
  // absent marks a first launch.
  if (!prefs->isReadable()) {
    Log::format("preferences cannot be read; keeping %s", path.c_str());
    return;
  }
  if (prefs->boolValue(kCleanOldDataKey)) return;
  // Kept in memory when it cannot be written, and written with the next
  // change of the preferences (the first sample's at the latest).
  prefs->set(kCleanOldDataKey, true);
  // Preferences that could not be read look like a first launch, but the
  // history in the file is still unreported: it is never deleted for that.
  if (prefs->hasUnreadableCopy()) {
    Log::format("preferences were unreadable; keeping %s", path.c_str());
    return;
  }
  // The deletion is meant for files of older releases. A file with the
  // report cut-off was made by this one (on a launch whose flag was lost),
  // and so is one whose tables cannot be read now.
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    Log::format("delete file:%s failed", path.c_str());
    return;
  }
  if (!isFromOlderRelease(path)) {
    Log::format("keeping %s: it was not made by an older release", path.c_str());
    return;
  }
  Log::format("deleting the traffic database of an older release: %s", path.c_str());
  if (!fs::remove(path, ec) || ec) Log::format("delete file:%s failed", path.c_str());
  // A log or journal left beside the deleted file would be played into the
  // new one.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(path + suffix, ec);
}

bool DatabaseManager::shouldImagrationPosition() { return !Preferences::standard()->boolValue(kImagrationKey); }

void DatabaseManager::imagrationPositionDone() { Preferences::standard()->set(kImagrationKey, true); }

bool DatabaseManager::openDatabase(platform::Database& db) {
  if (db.hasOpenHandle()) {
    std::string moved = movedFile(db);
    if (moved.empty()) return true;
    // Closing checkpoints what the old log holds into the file, so the rows
    // stored since the last checkpoint are kept. A handle that cannot be
    // closed would go on writing where no one reads; the failed close was
    // logged and the block does not run.
    if (!db.close()) return false;
    Log::format("Traffic database %s: %s was removed or replaced; opened it again", db.path().c_str(), moved.c_str());
  }
  if (!openHandle(db)) return false;
  std::string damage = damageOf(db);
  if (!damage.empty()) replaceDamaged(db, damage);
  if (!db.hasOpenHandle()) return false;
  createSchema(db);
  noteLogFiles(db);
  if (openFailing.exchange(false)) Log::format("Traffic database %s is open for writing again", db.path().c_str());
  return true;
}

// The file under the connection (the database, its write-ahead log or the
// log's index) that was removed or replaced since it was opened, or "". Rows
// written through such a file would reach no one else and be lost at exit.
// One stat per file.
std::string DatabaseManager::movedFile(platform::Database& db) {
  if (db.fileHasMoved()) return db.path();
  std::lock_guard<std::mutex> lock(logFilesMutex);
  auto kept = logFiles.find(&db);
  if (kept == logFiles.end()) return "";
  for (auto& [suffix, id] : kept->second) {
    FileId now = fileIdOf(db.path() + suffix);
    if (id == FileId{}) {
      id = now;  // made since the open
    } else if (now != id) {
      return db.path() + suffix;
    }
  }
  return "";
}

// Notes which log and index files the new connection works with.
void DatabaseManager::noteLogFiles(platform::Database& db) {
  std::lock_guard<std::mutex> lock(logFilesMutex);
  logFiles[&db] = {{"-wal", fileIdOf(db.path() + "-wal")}, {"-shm", fileIdOf(db.path() + "-shm")}};
}

// A new connection: its log files are not known until noteLogFiles.
void DatabaseManager::forgetLogFiles(platform::Database& db) {
  std::lock_guard<std::mutex> lock(logFilesMutex);
  logFiles.erase(&db);
}

bool DatabaseManager::openHandle(platform::Database& db) {
  forgetLogFiles(db);
  if (db.open(kTrafficOptions)) return true;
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
