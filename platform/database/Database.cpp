#include "database/Database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "database/ResultSet.h"
#include "foundation/Log.h"

namespace platform {

namespace {

constexpr char kErrorDomain[] = "SQLite";

static_assert(Database::kReadOnly == SQLITE_OPEN_READONLY);
static_assert(Database::kReadWrite == SQLITE_OPEN_READWRITE);
static_assert(Database::kReadWriteCreate == (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));

// SQLite accepts the threading mode only before it is initialised in the
// process, so the request is made once, before the first open that asks.
void requestSerializedMode() {
  static std::once_flag once;
  std::call_once(once, [] {
    int rc = sqlite3_config(SQLITE_CONFIG_SERIALIZED);
    if (rc != SQLITE_OK) {
      Log::format("setting sqlite thread safe mode to serialized failed!!! return code: %d", rc);
    }
  });
}

const char* synchronousPragma(Database::Synchronous synchronous) {
  switch (synchronous) {
    case Database::Synchronous::Off:
      return "pragma synchronous=OFF";
    case Database::Synchronous::Normal:
      return "pragma synchronous=NORMAL";
    case Database::Synchronous::Full:
      return "pragma synchronous=FULL";
    case Database::Synchronous::Default:
      break;
  }
  return nullptr;
}

int bindValue(sqlite3_stmt* statement, int index, const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      return sqlite3_bind_null(statement, index);
    case Value::Type::Bool:
      return sqlite3_bind_int(statement, index, value.boolValue() ? 1 : 0);
    case Value::Type::Integer:
      return sqlite3_bind_int64(statement, index, value.intValue());
    case Value::Type::Double:
    case Value::Type::Float:
      return sqlite3_bind_double(statement, index, value.doubleValue());
    case Value::Type::Date:
      return sqlite3_bind_double(statement, index, value.date().timeIntervalSince1970());
    case Value::Type::Text:
      return sqlite3_bind_text64(statement, index, value.text().data(), value.text().size(),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
    case Value::Type::Bytes:
      // A null pointer would bind NULL; an empty value stays an empty blob.
      if (value.bytes().empty()) return sqlite3_bind_zeroblob(statement, index, 0);
      return sqlite3_bind_blob64(statement, index, value.bytes().data(), value.bytes().size(),
                                 SQLITE_TRANSIENT);
    case Value::Type::Array:
    case Value::Type::Dictionary:
      // Containers have no column type: they are stored as their description.
      break;
  }
  std::string text = value.description();
  return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8);
}

}  // namespace

Database::Database(std::string path) : path_(std::move(path)) {}

Database::~Database() {
  // A failed close was logged; nothing more can be done here.
  static_cast<void>(close());
}

bool Database::open(const OpenOptions& options) {
  if (handle_) return true;
  if (options.serialized) requestSerializedMode();
  if (!openHandle(options)) return false;
  applyBusyTimeout();
  configure(options);
  recordSuccess();
  return true;
}

bool Database::openHandle(const OpenOptions& options) {
  const int flags = options.flags;
  // SQLite makes a new database file 0644 less the umask, and its -wal and
  // -shm files take the database file's mode; an empty file made here first
  // keeps all three private to the user. SQLite takes an empty file as an
  // empty database.
  const bool isFile = !path_.empty() && path_ != ":memory:" && !path_.starts_with("file:");
  if ((flags & SQLITE_OPEN_CREATE) && isFile) {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &handle, flags, nullptr);
  std::string message;
  if (rc != SQLITE_OK) {
    message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
  } else if ((flags & SQLITE_OPEN_READWRITE) && sqlite3_db_readonly(handle, "main") == 1) {
    // SQLite falls back to reading when the file cannot be opened for
    // writing (EACCES, EIO, a read-only mount). Such a handle fails every
    // write; a caller that asked for writing gets no handle and may try
    // again later.
    rc = SQLITE_READONLY;
    message = kReadOnlyMessage;
  }
  if (rc != SQLITE_OK) {
    sqlite3_close(handle);
    if (options.quiet) {
      lastErrorCode_ = rc;
      lastErrorMessage_ = message;
    } else {
      recordError(rc, message, "open " + path_);
    }
    return false;
  }
  handle_ = handle;
  return true;
}

// Each setting is tried; one that SQLite refuses was logged as a failed
// statement and the connection works on with SQLite's own.
bool Database::configure(const OpenOptions& options) {
  bool configured = !options.writeAheadLog || executeUpdate("pragma journal_mode=WAL");
  const char* pragma = synchronousPragma(options.synchronous);
  return (!pragma || executeUpdate(pragma)) && configured;
}

void Database::closeStatements() {
  if (!handle_) return;
  closeResultSets();
  // Statements prepared outside this class would keep the handle busy.
  while (sqlite3_stmt* statement = sqlite3_next_stmt(handle_, nullptr)) {
    sqlite3_finalize(statement);
  }
}

bool Database::close() {
  if (!handle_) return true;
  closeStatements();
  int rc = sqlite3_close(handle_);
  if (rc != SQLITE_OK) {
    recordSqliteError("close");
    return false;
  }
  handle_ = nullptr;
  return true;
}

bool Database::fileHasMoved() const {
  int moved = 0;
  return handle_ && sqlite3_file_control(handle_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
         moved != 0;
}

void Database::setBusyRetryTimeout(double seconds) {
  busyRetryTimeout_ = seconds;
  applyBusyTimeout();
}

void Database::applyBusyTimeout() {
  if (!handle_) return;
  // SQLite sleeps between retries until the total passes the timeout; 0
  // removes the wait.
  int ms = busyRetryTimeout_ > 0 ? static_cast<int>(busyRetryTimeout_ * 1000) : 0;
  if (busyRetryTimeout_ > 0 && ms == 0) ms = 1;
  sqlite3_busy_timeout(handle_, ms);
}

bool Database::executeUpdate(const std::string& sql, const Array& args) {
  sqlite3_stmt* statement = prepare(sql, args);
  if (!statement) return false;
  int rc;
  do {
    rc = sqlite3_step(statement);
  } while (rc == SQLITE_ROW);
  bool ok = rc == SQLITE_DONE;
  if (ok) {
    recordSuccess();
  } else {
    recordSqliteError(sql);
  }
  sqlite3_finalize(statement);
  return ok;
}

std::unique_ptr<ResultSet> Database::executeQuery(const std::string& sql, const Array& args) {
  sqlite3_stmt* statement = prepare(sql, args);
  if (!statement) return nullptr;
  recordSuccess();
  std::unique_ptr<ResultSet> resultSet(new ResultSet(this, statement, sql));
  openResultSets_.insert(resultSet.get());
  return resultSet;
}

bool Database::beginTransaction() { return executeUpdate("begin immediate"); }

bool Database::commit() { return executeUpdate("commit"); }

bool Database::rollback() {
  if (!inTransaction()) return true;
  // The failure that led here stays the last error for the caller to report.
  int code = lastErrorCode_;
  std::string message = lastErrorMessage_;
  bool ok = executeUpdate("rollback");
  lastErrorCode_ = code;
  lastErrorMessage_ = message;
  return ok;
}

bool Database::inTransaction() const { return handle_ && sqlite3_get_autocommit(handle_) == 0; }

Error Database::lastError() const {
  Error error;
  error.domain = kErrorDomain;
  error.code = lastErrorCode_;
  error.description = lastErrorMessage_;
  return error;
}

bool Database::lastErrorIsDamage() const {
  int primary = lastErrorCode_ & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool Database::lastErrorIsMissingTable() const {
  return lastErrorCode_ == SQLITE_ERROR && lastErrorMessage_.starts_with("no such table");
}

bool Database::lastErrorWantsNewConnection() const {
  switch (lastErrorCode_ & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_MISUSE:
      return true;
    default:
      return false;  // busy, locked, full, constraints: the file is fine
  }
}

sqlite3_stmt* Database::prepare(const std::string& sql, const Array& args) {
  if (!handle_) {
    recordError(SQLITE_MISUSE, "database is not open", sql);
    return nullptr;
  }
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size()), &statement,
                              nullptr);
  if (rc != SQLITE_OK) {
    recordSqliteError(sql);
    sqlite3_finalize(statement);
    return nullptr;
  }
  if (!statement) {  // only blanks or comments
    recordError(SQLITE_MISUSE, "no statement to run", sql);
    return nullptr;
  }
  if (!bindArguments(statement, args, sql)) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  return statement;
}

bool Database::bindArguments(sqlite3_stmt* statement, const Array& args, const std::string& sql) {
  int parameters = sqlite3_bind_parameter_count(statement);
  if (static_cast<size_t>(parameters) != args.size()) {
    recordError(SQLITE_RANGE,
                std::to_string(args.size()) + " arguments given for " +
                    std::to_string(parameters) + " parameters",
                sql);
    return false;
  }
  for (int i = 0; i < parameters; ++i) {
    if (bindValue(statement, i + 1, args[i]) != SQLITE_OK) {
      recordSqliteError(sql);
      return false;
    }
  }
  return true;
}

void Database::recordSuccess() {
  lastErrorCode_ = SQLITE_OK;
  lastErrorMessage_ = sqlite3_errstr(SQLITE_OK);
}

void Database::recordSqliteError(const std::string& sql) {
  recordError(sqlite3_errcode(handle_), sqlite3_errmsg(handle_), sql);
}

void Database::recordError(int code, const std::string& message, const std::string& sql) {
  lastErrorCode_ = code;
  lastErrorMessage_ = message;
  Log::format("DB Error: %d \"%s\" in: %s", code, message.c_str(), sql.c_str());
}

void Database::closeResultSets() {
  std::vector<ResultSet*> open(openResultSets_.begin(), openResultSets_.end());
  openResultSets_.clear();
  for (ResultSet* resultSet : open) resultSet->detach();
}

}  // namespace platform
