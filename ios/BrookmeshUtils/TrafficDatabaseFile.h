// TrafficDatabaseFile: the care of the traffic database's file on disk, apart
// from what is stored in it. It tells whether an open file can hold the
// traffic history, keeps a damaged file aside with its log, deletes the file
// of an older release once, and notices when the file, its write-ahead log or
// the log's index is removed or replaced under an open connection.
//
// Opening the connection is DatabaseManager's: after setAside it opens the
// connection again on a fresh file, and after every open it calls
// noteLogFiles.
#pragma once

#include <string>

namespace platform {
class Database;
}

class TrafficDatabaseFile {
 public:
  // The one-time deletion of a first launch, marked by the standard
  // preference "cleanOldData18". Only the file of an older release (one
  // without the report cut-off) is deleted, with its log and journal; a
  // launch whose preferences cannot be read deletes nothing. No file at the
  // path is nothing to delete, and is not logged.
  static void cleanOldData(const std::string& path);

  // Why the open file cannot hold the traffic history, or "" when it can (a
  // missing table is not damage: it is created).
  static std::string damageOf(platform::Database& db);

  // Closes the connection and keeps the damaged file, with its log or
  // journal, as "<path>.damaged-<seconds>"; the log's index is removed.
  // False when the connection could not be closed: nothing was moved and the
  // handle stays open. True otherwise, also when the file could not be moved
  // (that is logged); the caller then opens the connection again.
  [[nodiscard]] static bool setAside(platform::Database& db, const std::string& damage);

  // The file under the connection (the database, its write-ahead log or the
  // log's index) that was removed or replaced since noteLogFiles, or "". Rows
  // written through such a file would reach no one else and be lost at exit.
  static std::string movedFile(platform::Database& db);
  // Notes which log and index files a newly opened connection works with.
  static void noteLogFiles(platform::Database& db);
  // A connection about to open: its log files are not known until
  // noteLogFiles.
  static void forgetLogFiles(platform::Database& db);
};
