// Database: one SQLite connection with update and query statements whose
// arguments are bound from Values, its last error and a busy-retry interval.
//
// The connection is not thread-safe by itself; a DatabaseQueue keeps it to
// one thread at a time. Callers that need their own open step (a particular
// threading mode, flags or logging) open the handle themselves and hand it
// over with setHandle().
#pragma once

#include <sqlite3.h>

#include <memory>
#include <set>
#include <string>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace platform {

class ResultSet;

class Database {
 public:
  // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE.
  static constexpr int kReadWriteCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  static constexpr double kDefaultBusyRetryTimeout = 2.0;
  // The message of an open for writing that SQLite could only grant for
  // reading.
  static constexpr const char* kReadOnlyMessage = "the file could be opened only for reading";

  explicit Database(std::string path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }

  // Opens the file with sqlite3_open_v2 and the given flags, then applies the
  // busy handler. Succeeds at once when a handle is already open. On failure
  // the error is kept in lastError() and no handle stays open.
  bool open(int flags = kReadWriteCreate);
  // Ends every result set still open, finalizes leftover statements and
  // closes the handle. Closing a closed connection succeeds.
  bool close();
  bool hasOpenHandle() const { return handle_ != nullptr; }
  // Ends every result set still open and finalizes leftover statements, but
  // keeps the handle open.
  void closeStatements();

  sqlite3* handle() const { return handle_; }
  // Adopts a handle opened elsewhere; close() will close it. A handle held
  // before is closed first. nullptr just closes.
  void setHandle(sqlite3* handle);

  // How long a statement waits for a lock held by another connection.
  double busyRetryTimeout() const { return busyRetryTimeout_; }
  // Takes effect at once on an open handle, else at the next open.
  void setBusyRetryTimeout(double seconds);
  // Installs the busy handler on the open handle: retry until the interval
  // has passed since the first busy answer. An interval of 0 or less removes
  // it, so a locked database fails at once.
  void applyBusyHandler();

  // Runs one statement that returns no rows (rows are stepped through and
  // dropped). Arguments bind in order to the statement's parameters; their
  // count must match.
  bool executeUpdate(const std::string& sql, const Array& args = {});
  // Prepares a query and binds its arguments; nullptr on failure. The result
  // set stays usable until it is closed or the connection closes.
  std::unique_ptr<ResultSet> executeQuery(const std::string& sql, const Array& args = {});

  // The outcome of the last statement: 0 ("not an error") after success,
  // else SQLite's result code and message.
  int lastErrorCode() const { return lastErrorCode_; }
  const std::string& lastErrorMessage() const { return lastErrorMessage_; }
  Error lastError() const;

 private:
  friend class ResultSet;

  sqlite3_stmt* prepare(const std::string& sql, const Array& args);
  bool bindArguments(sqlite3_stmt* statement, const Array& args, const std::string& sql);
  void recordSuccess();
  void recordSqliteError(const std::string& sql);
  void recordError(int code, const std::string& message, const std::string& sql);
  void closeResultSets();
  void forgetResultSet(ResultSet* resultSet) { openResultSets_.erase(resultSet); }
  static int busyHandler(void* context, int attempt);

  std::string path_;
  sqlite3* handle_ = nullptr;
  double busyRetryTimeout_ = kDefaultBusyRetryTimeout;
  double busyStartedAt_ = 0;  // monotonic seconds of the first busy answer
  int lastErrorCode_ = SQLITE_OK;
  std::string lastErrorMessage_ = "not an error";
  std::set<ResultSet*> openResultSets_;
};

}  // namespace platform
