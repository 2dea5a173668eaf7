// Reads FlowInfo rows straight from the SQLite file, apart from the code
// under test.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

struct Row {
  double mO, mI, wO, wI, timestamp;
  bool operator==(const Row&) const = default;
};

inline std::vector<Row> readRows(const std::string& path) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "select mOByte, mIByte, wOByte, wIByte, timestamp from FlowInfo order by id", -1, &st,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      rows.push_back({sqlite3_column_double(st, 0), sqlite3_column_double(st, 1), sqlite3_column_double(st, 2),
                      sqlite3_column_double(st, 3), sqlite3_column_double(st, 4)});
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// The previous sample as the traffic database keeps it: the row it was
// measured up to and its Wi-Fi received total; rowId 0 when none is kept.
struct KeptSample {
  int64_t rowId = 0;
  double wI = 0;
  bool operator==(const KeptSample&) const = default;
};

inline KeptSample readKeptSample(const std::string& path) {
  KeptSample kept;
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "select rowId, wIByte from PreviousSample", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    kept = {sqlite3_column_int64(st, 0), sqlite3_column_double(st, 1)};
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return kept;
}

inline void execSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
}
