// SqliteOpenFault: while it lives, the next opens of a database file for
// writing fail the way a real EIO or EACCES on open(O_RDWR) does: SQLite
// falls back to reading, and the handle it gives refuses every write. Other
// files and later opens are untouched.
//
// The fault sits in a file layer wrapped around SQLite's default one. The
// wrapper, once made, stays the default for the rest of the process (a
// connection keeps using the layer it was opened with) and passes every
// call through while no fault is armed.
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
  void failNextWritableOpens(int count);
  // How many opens were made read-only so far.
  int failedOpens() const;
};

}  // namespace testsupport
