// Database: one SQLite connection with update and query statements whose
// arguments are bound from Values, its last error and a busy-retry interval.
// The SQLite handle never leaves this class: how a connection is opened
// (flags, threading mode, journal, durability) is given as OpenOptions.
//
// The connection is not thread-safe by itself; a DatabaseQueue keeps it to
// one thread at a time.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "foundation/Error.h"
#include "foundation/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

class ResultSet;

class Database {
 public:
  // SQLite's open flags (SQLITE_OPEN_READONLY, _READWRITE, _CREATE).
  static constexpr int kReadOnly = 0x1;
  static constexpr int kReadWrite = 0x2;
  static constexpr int kReadWriteCreate = kReadWrite | 0x4;
  static constexpr double kDefaultBusyRetryTimeout = 2.0;
  // The message of an open for writing that SQLite could only grant for
  // reading.
  static constexpr const char* kReadOnlyMessage = "the file could be opened only for reading";

  // SQLite's `synchronous` setting; Default leaves SQLite's own.
  enum class Synchronous { Default, Off, Normal, Full };

  struct OpenOptions {
    int flags = kReadWriteCreate;
    // Asks SQLite for its serialized threading mode before the process's
    // first connection; SQLite takes it only then, so it is asked once.
    bool serialized = false;
    // Puts the file into write-ahead-log mode.
    bool writeAheadLog = false;
    Synchronous synchronous = Synchronous::Default;
    // The caller reports a failed open itself: no "DB Error" line.
    bool quiet = false;
  };

  explicit Database(std::string path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }

  // Opens the file as the options say and sets the busy timeout. Succeeds at
  // once when a handle is already open. On failure the error is kept in
  // lastError() and no handle stays open. A journal or durability setting
  // that SQLite refuses is logged; the connection stays open.
  [[nodiscard]] bool open(const OpenOptions& options);
  [[nodiscard]] bool open(int flags) { return open(OpenOptions{.flags = flags}); }
  [[nodiscard]] bool open() { return open(OpenOptions{}); }
  // Ends every result set still open, finalizes leftover statements and
  // closes the handle. Closing a closed connection succeeds; a failed close
  // is logged and keeps the handle.
  [[nodiscard]] bool close();
  bool hasOpenHandle() const { return handle_ != nullptr; }
  // Ends every result set still open and finalizes leftover statements, but
  // keeps the handle open.
  void closeStatements();

  // True when the open file was removed or renamed since it was opened:
  // what is written through the connection then reaches no one else.
  bool fileHasMoved() const;

  // How long a statement waits for a lock held by another connection.
  double busyRetryTimeout() const { return busyRetryTimeout_; }
  // Takes effect at once on an open handle, else at the next open. SQLite
  // retries a locked database until the interval has passed; an interval of
  // 0 or less makes a locked database fail at once.
  void setBusyRetryTimeout(double seconds);

  // Runs one statement that returns no rows (rows are stepped through and
  // dropped). Arguments bind in order to the statement's parameters; their
  // count must match.
  [[nodiscard]] bool executeUpdate(const std::string& sql, const Array& args = {});
  // Prepares a query and binds its arguments; nullptr on failure. The result
  // set stays usable until it is closed or the connection closes.
  [[nodiscard]] std::unique_ptr<ResultSet> executeQuery(const std::string& sql, const Array& args = {});

  // A write transaction: begin takes the write lock at once, so a busy
  // database fails here rather than halfway through. A commit that fails
  // leaves the transaction open for rollback (or already rolled back by
  // SQLite, for I/O faults); rollback ends whatever is left, succeeds when
  // nothing is open, and keeps the error that led to it as the last error.
  [[nodiscard]] bool beginTransaction();
  [[nodiscard]] bool commit();
  bool rollback();
  bool inTransaction() const;

  // The outcome of the last statement: 0 ("not an error") after success,
  // else SQLite's result code and message.
  int lastErrorCode() const { return lastErrorCode_; }
  const std::string& lastErrorMessage() const { return lastErrorMessage_; }
  Error lastError() const;
  // What kind of fault the last error is.
  bool lastErrorIsDamage() const;        // the file is damaged or not a database
  bool lastErrorIsMissingTable() const;  // "no such table"
  // An I/O fault, a read-only or unopenable file, a broken lock protocol or
  // a closed connection: the files under the connection may have been
  // removed or replaced, and a new connection sees them as they are now.
  bool lastErrorWantsNewConnection() const;

 private:
  friend class ResultSet;

  bool openHandle(const OpenOptions& options);
  bool configure(const OpenOptions& options);
  void applyBusyTimeout();
  sqlite3_stmt* prepare(const std::string& sql, const Array& args);
  bool bindArguments(sqlite3_stmt* statement, const Array& args, const std::string& sql);
  void recordSuccess();
  void recordSqliteError(const std::string& sql);
  void recordError(int code, const std::string& message, const std::string& sql);
  void closeResultSets();
  void forgetResultSet(ResultSet* resultSet) { openResultSets_.erase(resultSet); }

  std::string path_;
  sqlite3* handle_ = nullptr;
  double busyRetryTimeout_ = kDefaultBusyRetryTimeout;
  int lastErrorCode_ = 0;
  std::string lastErrorMessage_ = "not an error";
  std::set<ResultSet*> openResultSets_;
};

}  // namespace platform
