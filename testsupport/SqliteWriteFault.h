// SqliteWriteFault: while it lives and is armed, writes to a write-ahead log
// fail the way a full disk makes them fail (SQLITE_FULL), so a commit fails
// after its statements succeeded. Other files and reads are untouched.
//
// The fault sits in a file layer wrapped around SQLite's default one, as
// SqliteOpenFault's does; once made it stays the default for the rest of the
// process and passes every call through while no fault is armed. Only
// connections opened after the first SqliteWriteFault was made go through it.
#pragma once

#include <sqlite3.h>

namespace testsupport {

class SqliteWriteFault {
 public:
  SqliteWriteFault();
  ~SqliteWriteFault();
  SqliteWriteFault(const SqliteWriteFault&) = delete;
  SqliteWriteFault& operator=(const SqliteWriteFault&) = delete;

  // From now until disarm(), every write to a write-ahead log fails.
  void arm();
  void disarm();
  // How many writes failed so far.
  int failedWrites() const;
};

}  // namespace testsupport
