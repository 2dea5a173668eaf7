// Counts the rows of a traffic database's FlowInfo table straight from the
// file, apart from the code under test; -1 when it cannot be read.
#pragma once

#include <sqlite3.h>

#include <string>

namespace testsupport {

inline int countFlowInfoRows(const std::string& databasePath) {
  sqlite3* db = nullptr;
  int rows = -1;
  if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);  // a running app may be writing
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "select count(*) from FlowInfo", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      rows = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

}  // namespace testsupport
