// ResultSet: the rows of one query, read one at a time with next(). Columns
// are found by name without regard to case, as SQL names them; a name the
// query does not have reads as NULL.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "foundation/Value.h"

struct sqlite3_stmt;

namespace platform {

class Database;

class ResultSet {
 public:
  ~ResultSet();
  ResultSet(const ResultSet&) = delete;
  ResultSet& operator=(const ResultSet&) = delete;

  // Steps to the next row: true while there is one. A failed step is kept as
  // the connection's last error and logged.
  bool next();
  // Finalizes the statement; reads then give NULL. Closing twice is harmless.
  void close();
  bool isClosed() const { return statement_ == nullptr; }

  int columnCount() const;
  bool hasColumn(const std::string& name) const;
  // True for a NULL value, a column the query does not have, or no current row.
  bool columnIsNull(const std::string& name) const;

  // nullopt for NULL or a missing column.
  std::optional<std::string> stringForColumn(const std::string& name) const;
  std::optional<Bytes> bytesForColumn(const std::string& name) const;
  // SQLite's conversions: a real gives its integer part, NULL gives 0.
  int64_t longLongIntForColumn(const std::string& name) const;
  double doubleForColumn(const std::string& name) const;
  double doubleForColumnIndex(int index) const;

 private:
  friend class Database;
  ResultSet(Database* database, sqlite3_stmt* statement, std::string sql);

  // The column's index on the current row, or -1.
  int readableIndex(const std::string& name) const;
  bool readable(int index) const;
  void buildColumnNames() const;
  // Called by the connection when it closes first.
  void detach();

  Database* database_;
  sqlite3_stmt* statement_;
  std::string sql_;
  bool onRow_ = false;
  mutable std::map<std::string, int> columnIndexes_;  // lower-case name -> index
  mutable bool columnNamesBuilt_ = false;
};

}  // namespace platform
