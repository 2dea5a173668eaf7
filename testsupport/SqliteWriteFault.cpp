/*
 * Registers, once per process, a copy of SQLite's default file layer as the new default, whose
 * open call gives each write-ahead log a copy of its method table with a failing write. wrappedOf
 * caches one copy per real table and realOf maps each copy back, so writeWithFault passes through
 * to the real write while unarmed and returns SQLITE_FULL, counted, while armed.
 */
#include "testsupport/SqliteWriteFault.h"

#include <atomic>
#include <map>
#include <mutex>

namespace testsupport {

namespace {

sqlite3_vfs* real = nullptr;
sqlite3_vfs wrapper{};
std::atomic<bool> armed{false};
std::atomic<int> failed{0};

// A log file keeps the real layer's methods except for its writes. Each
// kind of real methods gets one wrapped copy, made once and kept.
std::mutex methodsMutex;
std::map<const sqlite3_io_methods*, sqlite3_io_methods> wrappedOf;
std::map<const sqlite3_io_methods*, const sqlite3_io_methods*> realOf;

int writeWithFault(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  const sqlite3_io_methods* methods;
  {
    std::lock_guard<std::mutex> lock(methodsMutex);
    // map::at throws on an unknown table; only tables made by wrapped() reach here, since only
    // they carry writeWithFault.
    methods = realOf.at(file->pMethods);
  }
  if (armed) {
    ++failed;
    return SQLITE_FULL;
  }
  return methods->xWrite(file, data, amount, offset);
}

const sqlite3_io_methods* wrapped(const sqlite3_io_methods* methods) {
  std::lock_guard<std::mutex> lock(methodsMutex);
  // try_emplace copies the real table only the first time it is seen; map nodes do not move, so
  // the returned pointer stays valid and is shared by every log file with those methods.
  auto [at, made] = wrappedOf.try_emplace(methods, *methods);
  if (made) {
    at->second.xWrite = &writeWithFault;
    realOf[&at->second] = methods;
  }
  return &at->second;
}

int openWithFault(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  int rc = real->xOpen(real, name, file, flags, outFlags);
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL) && file->pMethods) file->pMethods = wrapped(file->pMethods);
  return rc;
}

void installWrapper() {
  static std::once_flag once;
  std::call_once(once, [] {
    real = sqlite3_vfs_find(nullptr);
    wrapper = *real;
    wrapper.zName = "brookmesh-write-fault";
    wrapper.xOpen = &openWithFault;
    sqlite3_vfs_register(&wrapper, 1);
  });
}

}  // namespace

SqliteWriteFault::SqliteWriteFault() {
  installWrapper();
  armed = false;
  failed = 0;
}

SqliteWriteFault::~SqliteWriteFault() { armed = false; }

void SqliteWriteFault::arm() { armed = true; }

void SqliteWriteFault::disarm() { armed = false; }

int SqliteWriteFault::failedWrites() const { return failed; }

}  // namespace testsupport
