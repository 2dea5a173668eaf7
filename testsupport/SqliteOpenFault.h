// SqliteOpenFault: while it lives, SQLite's default file layer is wrapped so
// that the next opens of a database file for writing fail the way a real
// EIO or EACCES on open(O_RDWR) does: SQLite falls back to reading, and the
// handle it gives refuses every write. Other files and later opens are
// untouched.
#pragma once

#include <sqlite3.h>

#include <atomic>

namespace testsupport {

class SqliteOpenFault {
 public:
  SqliteOpenFault();
  ~SqliteOpenFault();
  SqliteOpenFault(const SqliteOpenFault&) = delete;
  SqliteOpenFault& operator=(const SqliteOpenFault&) = delete;

  // The next `count` opens of a main database file for writing fall back to
  // reading.
  void failNextWritableOpens(int count) { remaining_ = count; }
  // How many opens were made read-only so far.
  int failedOpens() const { return failed_; }

 private:
  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags);

  static SqliteOpenFault* active_;
  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs wrapper_{};
  std::atomic<int> remaining_{0};
  std::atomic<int> failed_{0};
};

}  // namespace testsupport
