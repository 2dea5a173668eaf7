/*
 * Keeps script key-value storage in one SQLite file in write-ahead-log mode, with one row per
 * name. Every public call runs under mutex_ and opens the file lazily. Damage is handled by
 * setting the file aside and starting empty, and the first open takes in value files an earlier
 * release left in the folder. Each write raises written_ and wakes a committer thread that batches
 * log syncs. flush() waits until synced_ reaches the count at its call, and the destructor stops
 * the thread and commits what remains itself.
 */
#include "ScriptStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "crypto/Sha256.h"
#include "database/Database.h"
#include "database/ResultSet.h"
#include "foundation/Files.h"
#include "foundation/Log.h"

namespace platform {

namespace {

// Without rowid: one b-tree, so a write changes the pages of one tree.
const char* const kCreateSql =
    "create table if not exists Items (name text primary key, value blob not null) without rowid";
const char* const kReadSql = "select value from Items where name = ?";
const char* const kSizeSql = "select length(value) as size from Items where name = ?";
const char* const kWriteSql = "replace into Items (name, value) values (?, ?)";
const char* const kRemoveSql = "delete from Items where name = ?";
// coalesce makes an empty table report 0 bytes rather than null.
const char* const kUsageSql = "select count(*) as keys, coalesce(sum(length(value)), 0) as bytes from Items";

// The name of a file an earlier release kept a value in: the key's SHA-256
// in 64 lower-case hexadecimal digits.
bool isEarlierValueFile(const std::string& name) {
  // Upper-case digits or any other length do not match, so other files in the folder are left
  // alone.
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A temporary file an earlier release's cut write left: ".<name>.tmp-XXXXXX".
bool isEarlierTemporary(const std::string& name) {
  // The && order keeps compare() from running on a name shorter than 65 characters: a shorter
  // substr() fails the 64-digit test first.
  return name.size() > 1 && name[0] == '.' && isEarlierValueFile(name.substr(1, 64)) &&
         name.compare(65, 5, ".tmp-") == 0;
}

// Returns 0 when stat fails; syncLog() compares the result with the inode of the last log it
// synced.
uint64_t inodeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_ino);
}

uint64_t sizeOfFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

ScriptStore::ScriptStore(std::string folder, uint64_t checkpointBytes)
    : folder_(std::move(folder)), checkpointBytes_(checkpointBytes) {}

// Setting closing_ ends both waits in the committer and in flush(). After the join, the destructor
// commits once itself if any write was counted but not yet synced, and only then closes the file
// under the lock.
ScriptStore::~ScriptStore() {
  bool waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    waiting = written_ != synced_;
  }
  wake_.notify_all();
  committed_.notify_all();
  if (committer_.joinable()) committer_.join();
  if (waiting) commit();
  std::lock_guard<std::mutex> lock(mutex_);
  if (db_ && !db_->close()) Log::write("Key-value storage under " + folder_ + " cannot be closed");
}

// Keys become their lower-case SHA-256, the same form isEarlierValueFile() matches, so a taken-in
// file's name is already its row name.
std::string ScriptStore::nameOf(const std::string& key) { return Sha256::hexLower(key); }

bool ScriptStore::openFile() {
  db_ = std::make_unique<Database>(databasePath());
  Database::OpenOptions options;
  options.writeAheadLog = true;
  options.synchronous = Database::Synchronous::Normal;
  options.quiet = true;
  // The group commit moves the log into the file; SQLite's own checkpoints
  // would add syncs of their own. The log is cut back to its limit after.
  if (db_->open(options) && db_->executeUpdate("pragma wal_autocheckpoint=0") &&
      db_->executeUpdate("pragma journal_size_limit=" + std::to_string(checkpointBytes_)) &&
      db_->executeUpdate(kCreateSql)) {
    return true;
  }
  return false;
}

bool ScriptStore::openLocked(bool create) {
  if (db_ && db_->hasOpenHandle()) return true;
  // read, sizeOf, remove and usage pass create=false, so they never make a file unless the folder
  // holds an earlier value file to take in; write passes true.
  if (!create && !Files::exists(databasePath())) {
    // Nothing to open, unless an earlier release left its files.
    std::error_code ec;
    bool earlier = false;
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end && !earlier; it.increment(ec)) {
      earlier = isEarlierValueFile(it->path().filename().string());
    }
    if (!earlier) return false;
  }
  if (!Files::makeFoldersDurably(folder_)) {
    Log::write("Key-value storage cannot make " + folder_ + ": " + std::strerror(errno));
    return false;
  }
  // This must be checked before openFile(), since opening makes the file.
  const bool made = !Files::exists(databasePath());
  if (!openFile()) {
    const std::string error = db_->lastErrorMessage();
    // Only damage is recovered from. Any other failure drops db_, so the next call tries to open
    // from scratch.
    if (!db_->lastErrorIsDamage()) {
      Log::write("Key-value storage under " + folder_ + " cannot be opened: " + error);
      db_.reset();
      return false;
    }
    setAsideLocked(error);
    if (!openFile()) {
      Log::write("Key-value storage under " + folder_ + " cannot be opened: " + db_->lastErrorMessage());
      db_.reset();
      return false;
    }
  }
  // A new file, its header (which says the log is to be read: SQLite
  // drops the log of an empty file) and its entry are kept before anything
  // is promised about its rows.
  if (made && !(Files::syncFile(databasePath()) && Files::syncFolder(folder_))) {
    Log::write("Key-value storage cannot sync " + databasePath() + ": " + std::strerror(errno));
  }
  takeEarlierFilesLocked();
  return true;
}

// Closes the file and renames it with the current seconds as a suffix. It deletes the -wal and
// -shm files so the fresh file cannot replay the old log; errors in these steps are ignored.
void ScriptStore::setAsideLocked(const std::string& damage) {
  if (db_) (void)db_->close();
  db_.reset();
  const std::string kept = databasePath() + ".damaged-" + std::to_string(static_cast<long long>(::time(nullptr)));
  std::error_code ec;
  std::filesystem::rename(databasePath(), kept, ec);
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(databasePath() + suffix, ec);
  Log::write("Key-value storage file " + databasePath() + " is damaged (" + damage + "); kept as " + kept +
             ", starting empty");
}

// Acts only when the last statement failed with damage: it sets the file aside and opens a fresh
// empty one, so the caller can retry once.
bool ScriptStore::recoverLocked() {
  if (!db_ || !db_->lastErrorIsDamage()) return false;
  setAsideLocked(db_->lastErrorMessage());
  return openLocked(true);
}

void ScriptStore::takeEarlierFilesLocked() {
  std::vector<std::string> taken;
  std::vector<std::string> dropped;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Temporaries are queued for removal unread. A value file must be a regular file whose text
    // reads, and an empty one is dropped, not stored.
    if (isEarlierTemporary(name)) dropped.push_back(name);
    if (!isEarlierValueFile(name)) continue;
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    std::optional<std::string> value = Files::readText(it->path().string());
    if (!value) continue;  // tried again at the next open
    if (value->empty()) {
      dropped.push_back(name);
      continue;
    }
    if (!db_->executeUpdate(kWriteSql, {Value(name), Value(Bytes(value->begin(), value->end()))})) {
      Log::write("Key-value storage cannot take " + name + " into " + databasePath() + ": " + db_->lastErrorMessage());
      continue;
    }
    taken.push_back(name);
  }
  if (taken.empty() && dropped.empty()) return;
  // The rows are on disk before the files go.
  if (!taken.empty() && !syncLog()) return;
  // A failed sync returns before any unlink, so the files stay and are taken in again at the next
  // open, where replace makes the repeat harmless.
  for (const auto& name : taken) ::unlink((folder_ + "/" + name).c_str());
  for (const auto& name : dropped) ::unlink((folder_ + "/" + name).c_str());
  (void)Files::syncFolder(folder_);
  Log::write("Key-value storage under " + folder_ + ": took " + std::to_string(taken.size()) +
             " values of an earlier release into " + kFileName + ", dropped " + std::to_string(dropped.size()) +
             " empty or unfinished files");
}

// *failed tells a missing value from a store that could not answer; with no file and no db_,
// nothing has been stored, so it stays false.
std::optional<std::string> ScriptStore::read(const std::string& name, bool* failed) {
  std::lock_guard<std::mutex> lock(mutex_);
  *failed = false;
  if (!openLocked(false)) {
    *failed = db_ != nullptr || Files::exists(databasePath());
    return std::nullopt;
  }
  // At most two attempts. After damage, the second query runs on the empty fresh store and reports
  // the name as absent. Any other error, or damage a second time, ends as a failure.
  for (int attempt = 0; attempt < 2; attempt++) {
    auto rs = db_->executeQuery(kReadSql, {Value(name)});
    if (rs && rs->next()) {
      std::optional<Bytes> value = rs->bytesForColumn("value");
      rs->close();
      if (value) return std::string(value->begin(), value->end());
    } else if (rs && db_->lastErrorCode() == 0) {
      return std::nullopt;
    }
    if (rs) rs->close();
    if (!recoverLocked()) break;
  }
  *failed = true;
  return std::nullopt;
}

// Returns nullopt both when the name is absent and when the store cannot be queried.
std::optional<uint64_t> ScriptStore::sizeOf(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!openLocked(false)) return std::nullopt;
  std::optional<uint64_t> size;
  auto rs = db_->executeQuery(kSizeSql, {Value(name)});
  if (rs && rs->next()) size = static_cast<uint64_t>(rs->longLongIntForColumn("size"));
  if (rs) rs->close();
  return size;
}

std::string ScriptStore::lastFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastFailure_;
}

bool ScriptStore::write(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!openLocked(true)) {
    lastFailure_ = "the file cannot be opened";
    return false;
  }
  const Array arguments{Value(name), Value(Bytes(value.begin(), value.end()))};
  bool stored = db_->executeUpdate(kWriteSql, arguments);
  // After damage, the write is tried once more against the fresh file; the other values then
  // remain only in the set-aside copy.
  if (!stored && recoverLocked()) stored = db_->executeUpdate(kWriteSql, arguments);
  if (stored) noteWrittenLocked();
  if (!stored) lastFailure_ = db_ ? db_->lastErrorMessage() : "the file cannot be opened";
  return stored;
}

bool ScriptStore::remove(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!openLocked(false)) return !Files::exists(databasePath());
  bool removed = db_->executeUpdate(kRemoveSql, {Value(name)});
  if (!removed) lastFailure_ = db_->lastErrorMessage();
  // lastFailure_ keeps the damage message even when the removal then counts as done.
  if (!removed && recoverLocked()) removed = true;  // a fresh store holds nothing
  if (removed) noteWrittenLocked();
  return removed;
}

ScriptStore::Usage ScriptStore::usage() {
  std::lock_guard<std::mutex> lock(mutex_);
  Usage usage;
  if (!openLocked(false)) return usage;
  auto rs = db_->executeQuery(kUsageSql);
  if (rs && rs->next()) {
    usage.keys = static_cast<uint64_t>(rs->longLongIntForColumn("keys"));
    usage.bytes = static_cast<uint64_t>(rs->longLongIntForColumn("bytes"));
  }
  if (rs) rs->close();
  return usage;
}

void ScriptStore::noteWrittenLocked() {
  ++written_;
  // The committer thread starts at the first write, so a store that is only read never runs one.
  if (!committer_.joinable()) committer_ = std::thread([this] { commitLoop(); });
  wake_.notify_all();
}

// Waits for writes; syncs them at most once a kSyncInterval; ends with the
// store.
void ScriptStore::commitLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || written_ != synced_; });
    if (closing_) return;
    // Writes that come meanwhile join this commit.
    wake_.wait_until(lock, lastSync_ + kSyncInterval, [this] { return closing_; });
    if (closing_) return;
    // The lock is dropped around commit(), which takes it only briefly and syncs outside it, so
    // writers are not held up by the sync.
    lock.unlock();
    commit();
    lock.lock();
  }
}

bool ScriptStore::commit() {
  uint64_t covered;
  bool checkpoint;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // covered is taken before the sync, so writes that land during it wait for the next round.
    covered = written_;
    // A checkpoint runs only once the log exceeds checkpointBytes_; if it reports busy, a plain
    // log sync is done instead.
    checkpoint = db_ && sizeOfFile(databasePath() + "-wal") > checkpointBytes_;
    if (checkpoint) {
      // At synchronous=NORMAL the checkpoint syncs the log before it copies
      // from it, which is this commit's sync; the file after.
      auto rs = db_->executeQuery("pragma wal_checkpoint(PASSIVE)");
      checkpoint = rs && rs->next() && rs->longLongIntForColumn("busy") == 0;
      if (rs) rs->close();
    }
  }
  bool ok = checkpoint || syncLog();
  std::lock_guard<std::mutex> lock(mutex_);
  lastSync_ = std::chrono::steady_clock::now();
  if (ok) synced_ = std::max(synced_, covered);
  if (!ok && !lastCommitFailed_) {
    Log::write("Key-value storage under " + folder_ + " cannot sync its values: " + std::strerror(errno) +
               "; tried again at the next write");
  }
  lastCommitFailed_ = !ok;
  // Moving synced_ on failure too keeps the loop from spinning on the same writes.
  // lastCommitFailed_ carries the outcome to flush(), and only the first of a run of failures is
  // logged.
  if (!ok) synced_ = covered;  // the next write tries again; flush() says so
  committed_.notify_all();
  return ok;
}

// The log holds every committed write: syncing it keeps them all. Its folder
// entry is synced once for each new log file.
bool ScriptStore::syncLog() {
  const std::string wal = databasePath() + "-wal";
  // errno is read right after the failed sync; ENOENT means there is no log file.
  if (!Files::syncFile(wal)) return errno == ENOENT;  // no log: everything is in the file
  const uint64_t inode = inodeOf(wal);
  // The same inode as last time means the folder entry is already synced; each new log file costs
  // one folder sync.
  if (inode == walInode_) return true;
  if (!Files::syncFolder(folder_)) return false;
  walInode_ = inode;
  return true;
}

bool ScriptStore::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = written_;
  // With nothing pending, it returns the last commit's outcome at once without waking the
  // committer.
  if (synced_ >= target) return !lastCommitFailed_;
  wake_.notify_all();
  // It also returns when the store closes, with the outcome of the last commit so far; the
  // destructor's own commit comes after that.
  committed_.wait(lock, [&] { return synced_ >= target || closing_; });
  return !lastCommitFailed_;
}

}  // namespace platform
