// ScriptStore: the values of the script storage, kept in one SQLite file,
// "values.sqlite", in the storage folder, one row per key named by the
// SHA-256 of the key (so no key can name anything else).
//
// Never torn: the file is in write-ahead-log mode, whose frames carry
// checksums, so after a power cut a value reads back as one that was stored
// for its key (the newest, or an earlier one) and a key whose first write
// was cut is absent; never an empty value that was not stored.
//
// Group commit: a write returns once its transaction is in the log, without
// a sync. A thread of the store syncs the log at most once a second, and
// only while writes come, so a value is kept through a power cut once it is
// about a second old (2 s at most, a sync included), and an idle store costs
// nothing. When the log passes kCheckpointBytes it is moved into the file
// in place of one such sync; that costs SQLite's syncs of the log and the
// file, and one of the log's header when it starts again.
//
// Upgrade: a folder written by an earlier release holds one file per key
// (the value's bytes, named like the rows). Its files are taken into the
// store when it opens, then removed; an empty one is not taken, since it
// may be what a cut write left.
//
// A file that SQLite finds damaged is set aside as
// "values.sqlite.damaged-<seconds>" with one line and the store starts
// empty: damaged bytes are never handed on as a value. Safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {

class Database;

class ScriptStore {
 public:
  static constexpr const char* kFileName = "values.sqlite";
  static constexpr auto kSyncInterval = std::chrono::seconds(1);
  static constexpr uint64_t kCheckpointBytes = 4 << 20;

  struct Usage {
    uint64_t bytes = 0;  // of the values
    uint64_t keys = 0;
  };

  // Opens nothing yet: the file is opened (and made, on the first write)
  // when first needed. The log is moved into the file once it passes
  // `checkpointBytes`.
  explicit ScriptStore(std::string folder, uint64_t checkpointBytes = kCheckpointBytes);
  // Syncs what waits, then closes.
  ~ScriptStore();
  ScriptStore(const ScriptStore&) = delete;
  ScriptStore& operator=(const ScriptStore&) = delete;

  const std::string& folder() const { return folder_; }
  // The row name of a key.
  static std::string nameOf(const std::string& key);

  // The value stored under `name`: nullopt when there is none, or when it
  // cannot be read (then `failed` is set).
  std::optional<std::string> read(const std::string& name, bool* failed);
  // The size of the value under `name`, nullopt when there is none.
  std::optional<uint64_t> sizeOf(const std::string& name);
  // Stores or removes a value; false (nothing changed) when the file refuses.
  bool write(const std::string& name, const std::string& value);
  bool remove(const std::string& name);
  // What the store holds.
  Usage usage();
  // Why the last write or removal failed.
  std::string lastFailure();

  // Returns once every value written before the call is synced: the next
  // group commit, or at once when nothing waits. False when a sync failed.
  bool flush();

 private:
  std::string databasePath() const { return folder_ + "/" + kFileName; }
  // Caller holds mutex_. Opens the file when there is one (or `create`).
  bool openLocked(bool create);
  bool openFile();
  void setAsideLocked(const std::string& damage);
  // Takes the files an earlier release wrote, once the file is open.
  void takeEarlierFilesLocked();
  // After a failed statement: a damaged file is set aside. True when the
  // statement is worth trying again.
  bool recoverLocked();
  void noteWrittenLocked();
  void commitLoop();
  // One group commit: the log synced, or moved into the file. Called
  // without mutex_ held.
  bool commit();
  bool syncLog();

  const std::string folder_;
  const uint64_t checkpointBytes_;
  std::mutex mutex_;
  std::unique_ptr<Database> db_;
  std::string lastFailure_;
  std::atomic<uint64_t> walInode_{0};  // of the log whose folder entry was synced

  // Group commit, under mutex_.
  std::condition_variable wake_;
  std::condition_variable committed_;
  std::thread committer_;
  bool closing_ = false;
  uint64_t written_ = 0;  // writes so far
  uint64_t synced_ = 0;   // of them, the ones known to be on disk
  bool lastCommitFailed_ = false;
  std::chrono::steady_clock::time_point lastSync_{};
};

}  // namespace platform
