#include "testsupport/SqliteOpenFault.h"

namespace testsupport {

SqliteOpenFault* SqliteOpenFault::active_ = nullptr;

SqliteOpenFault::SqliteOpenFault() {
  sqlite3_initialize();
  real_ = sqlite3_vfs_find(nullptr);
  wrapper_ = *real_;
  wrapper_.zName = "brookmesh-open-fault";
  wrapper_.xOpen = &SqliteOpenFault::open;
  active_ = this;
  sqlite3_vfs_register(&wrapper_, 1);
}

SqliteOpenFault::~SqliteOpenFault() {
  sqlite3_vfs_unregister(&wrapper_);
  sqlite3_vfs_register(real_, 1);
  active_ = nullptr;
}

int SqliteOpenFault::open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  SqliteOpenFault* self = active_;
  bool writableMain = (flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_READWRITE);
  if (writableMain && self->remaining_.fetch_sub(1) > 0) {
    ++self->failed_;
    flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
  } else if (writableMain) {
    self->remaining_ = 0;
  }
  return self->real_->xOpen(self->real_, name, file, flags, outFlags);
}

}  // namespace testsupport
