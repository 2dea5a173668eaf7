/*
 * Registers, once per process, a copy of SQLite's default file layer as the new default, changing
 * only its open call, so that a SqliteOpenFault can arm a count of writable main-database opens to
 * downgrade to read-only. Construction resets the count and the tally; destruction disarms.
 */
#include "testsupport/SqliteOpenFault.h"

#include <mutex>

namespace testsupport {

namespace {

sqlite3_vfs* real = nullptr;
sqlite3_vfs wrapper{};
std::atomic<int> remaining{0};
std::atomic<int> failed{0};

int openWithFault(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  bool writableMain = (flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_READWRITE);
  int left = remaining.load();
  // The compare-exchange takes one from the count only while it is still positive, so opens racing
  // on several threads never downgrade more than count files; a failed exchange reloads left and
  // retries.
  while (writableMain && left > 0) {
    if (remaining.compare_exchange_weak(left, left - 1)) {
      ++failed;
      flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
      break;
    }
  }
  return real->xOpen(real, name, file, flags, outFlags);
}

void installWrapper() {
  static std::once_flag once;
  std::call_once(once, [] {
    real = sqlite3_vfs_find(nullptr);
    wrapper = *real;
    wrapper.zName = "brookmesh-open-fault";
    wrapper.xOpen = &openWithFault;
    sqlite3_vfs_register(&wrapper, 1);
  });
}

}  // namespace

SqliteOpenFault::SqliteOpenFault() {
  installWrapper();
  remaining = 0;
  failed = 0;
}

SqliteOpenFault::~SqliteOpenFault() { remaining = 0; }

void SqliteOpenFault::failNextWritableOpens(int count) { remaining = count; }

int SqliteOpenFault::failedOpens() const { return failed; }

}  // namespace testsupport
