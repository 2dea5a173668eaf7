#include "TrafficDatabaseFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "database/Database.h"
#include "database/ResultSet.h"
#include "foundation/Date.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Preferences.h"

namespace fs = std::filesystem;
using platform::Log;
using platform::Preferences;
using platform::Value;

namespace {

const char* kCleanOldDataKey = "cleanOldData18";
// Present in every traffic database made by this release.
const char* kReportCutoffTable = "ReportCutoff";

// Every connection of the library asks for SQLite's serialized threading
// mode, which SQLite takes only before its first open in the process.
constexpr platform::Database::OpenOptions kLookOptions{
    .flags = platform::Database::kReadWrite, .serialized = true, .quiet = true};

// The log and index files each open connection works with.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};
std::mutex logFilesMutex;
std::map<const platform::Database*, std::map<std::string, FileId>> logFiles;

FileId fileIdOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FileId{};
  return FileId{st.st_dev, st.st_ino};
}

// Removes a file beside the database; one that is not there is fine. A
// failure is logged with the path and the error.
bool removeBeside(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  Log::format("could not remove %s: %s", path.c_str(), std::strerror(errno));
  return false;
}

// Renames `from` to `to` when `from` exists. A log or journal that cannot be
// moved is removed instead: left beside a fresh file, it would be played
// into it.
void moveAsideOrRemove(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT) return;
  Log::format("could not move %s to %s: %s", from.c_str(), to.c_str(), std::strerror(errno));
  removeBeside(from);
}

// Makes the renames in the folder durable; a failure is logged.
void syncFolder(const std::string& folder) {
  if (!platform::Files::syncFolder(folder)) {
    Log::format("could not sync folder %s: %s", folder.c_str(), std::strerror(errno));
  }
}

// A name beside `path` that no file has yet: "<path>.damaged-<seconds>",
// with "-<n>" added when a file was already kept in the same second.
std::string keptName(const std::string& path) {
  auto seconds = static_cast<long long>(platform::Date::now().timeIntervalSince1970());
  std::string stem = path + ".damaged-" + std::to_string(seconds);
  std::string kept = stem;
  std::error_code ec;
  for (int n = 1; fs::exists(kept, ec); n++) kept = stem + "-" + std::to_string(n);
  return kept;
}

// True only for an existing database whose tables could be listed and
// hold no report cut-off.
bool isFromOlderRelease(const std::string& path) {
  platform::Database db(path);
  if (!db.open(kLookOptions)) return false;
  auto rs = db.executeQuery("select count(*) from sqlite_master where type='table' and name=?",
                            {Value(kReportCutoffTable)});
  return rs && rs->next() && rs->longLongIntForColumn("count(*)") == 0;
}

}  // namespace

void TrafficDatabaseFile::cleanOldData(const std::string& path) {
  auto prefs = Preferences::standard();
  // Preferences that fail to read may hold the flag: only a flag known to be
  // absent marks a first launch.
  if (!prefs->isReadable()) {
    Log::format("preferences cannot be read; keeping %s", path.c_str());
    return;
  }
  if (prefs->boolValue(kCleanOldDataKey)) return;
  // Kept in memory when it cannot be written, and written with the next
  // change of the preferences (the first sample's at the latest).
  prefs->set(kCleanOldDataKey, true);
  // Preferences that could not be read look like a first launch, but the
  // history in the file is still unreported: it is never deleted for that.
  if (prefs->hasUnreadableCopy()) {
    Log::format("preferences were unreadable; keeping %s", path.c_str());
    return;
  }
  // No file is the usual first launch of a fresh install: nothing to delete,
  // nothing to say. Only a path that cannot be looked at has failed.
  std::error_code ec;
  bool exists = fs::exists(path, ec);
  if (ec) {
    Log::format("delete file:%s failed", path.c_str());
    return;
  }
  if (!exists) return;
  // The deletion is meant for files of older releases. A file with the
  // report cut-off was made by this one (on a launch whose flag was lost),
  // and so is one whose tables cannot be read now.
  if (!isFromOlderRelease(path)) {
    Log::format("keeping %s: it was not made by an older release", path.c_str());
    return;
  }
  Log::format("deleting the traffic database of an older release: %s", path.c_str());
  // A file gone meanwhile is as good as deleted.
  fs::remove(path, ec);
  if (ec) {
    // The file stays whole, with its log and journal.
    Log::format("delete file:%s failed", path.c_str());
    return;
  }
  // A log or journal left beside the deleted file would be played into the
  // new one.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) removeBeside(path + suffix);
}

std::string TrafficDatabaseFile::damageOf(platform::Database& db) {
  auto rs = db.executeQuery("pragma table_info(FlowInfo)");
  std::vector<std::string> missing = {"id", "wOByte", "wIByte", "mOByte", "mIByte", "timestamp"};
  bool hasTable = false;
  while (rs && rs->next()) {
    hasTable = true;
    std::string name = rs->stringForColumn("name").value_or("");
    std::erase(missing, name);
  }
  if (rs) rs->close();
  if (db.lastErrorIsDamage()) return db.lastErrorMessage();
  if (hasTable && !missing.empty()) return "FlowInfo has no column " + missing.front();
  return "";
}

bool TrafficDatabaseFile::setAside(platform::Database& db, const std::string& damage) {
  std::string path = db.path();
  // Moving the file from under a handle that stays open would leave the
  // connection writing into the kept copy; the failed close was logged.
  if (!db.close()) return false;
  std::string kept = keptName(path);
  std::error_code ec;
  fs::rename(path, kept, ec);
  if (ec) {
    // Cannot keep it: the history would be lost by making a fresh file here.
    Log::format("Traffic database %s is damaged (%s) and cannot be moved aside: %s", path.c_str(), damage.c_str(),
                ec.message().c_str());
    return true;
  }
  moveAsideOrRemove(path + "-wal", kept + "-wal");
  moveAsideOrRemove(path + "-journal", kept + "-journal");
  removeBeside(path + "-shm");
  syncFolder(fs::path(path).parent_path().string());
  Log::format("Traffic database %s is damaged (%s); kept as %s, starting a fresh one", path.c_str(), damage.c_str(),
              kept.c_str());
  return true;
}

// One stat per file.
std::string TrafficDatabaseFile::movedFile(platform::Database& db) {
  if (db.fileHasMoved()) return db.path();
  std::lock_guard<std::mutex> lock(logFilesMutex);
  auto kept = logFiles.find(&db);
  if (kept == logFiles.end()) return "";
  for (auto& [suffix, id] : kept->second) {
    FileId now = fileIdOf(db.path() + suffix);
    if (id == FileId{}) {
      id = now;  // made since the open
    } else if (now != id) {
      return db.path() + suffix;
    }
  }
  return "";
}

void TrafficDatabaseFile::noteLogFiles(platform::Database& db) {
  std::lock_guard<std::mutex> lock(logFilesMutex);
  logFiles[&db] = {{"-wal", fileIdOf(db.path() + "-wal")}, {"-shm", fileIdOf(db.path() + "-shm")}};
}

void TrafficDatabaseFile::forgetLogFiles(platform::Database& db) {
  std::lock_guard<std::mutex> lock(logFilesMutex);
  logFiles.erase(&db);
}
