// Preferences: a key-value suite kept in one file. The standard suite of a
// process lives in its container's Library/Preferences; an app-group suite in
// <root>/groups/<suite>/Library/Preferences and is shared between processes.
// Every write goes to the file at once (atomically) and is synced before it
// returns (the new file before its rename, the folder after): a key is kept
// through a power cut once the call that set it has returned. Writes are
// meant to be rare (a key that changes at every sample belongs in SQLite).
// Every read sees what another process last wrote. Safe for use from any
// thread.
//
// A file that exists but cannot be read (not a regular file, no permission,
// empty, not a JSON object) is moved aside as "<file>.unreadable-<seconds>",
// logged once, and the suite reads as empty; the copy is kept for whoever
// wants to look at it.
//
// A file that exists but fails to read for a reason that may pass (EIO,
// EAGAIN, ENOMEM, out of descriptors) is tried again at once and at every
// later access. Until it is read, the values last read stand in for it and
// nothing is written over it: changes wait in memory, visible to this
// process, and go to the file with the first write after a good read.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Value.h"

namespace platform {

class Preferences {
 public:
  // The calling process's standard suite (of the current Container).
  static std::shared_ptr<Preferences> standard();
  // The app-group suite of that name; nullptr for an empty name.
  static std::shared_ptr<Preferences> suite(const std::string& suiteName);

  explicit Preferences(std::string filePath);

  Value object(const std::string& key) const;  // null when absent
  bool has(const std::string& key) const;
  std::string string(const std::string& key) const;  // "" unless a text is stored
  double doubleValue(const std::string& key) const;  // 0 when absent
  bool boolValue(const std::string& key) const;      // false when absent

  void set(const std::string& key, Value value);
  // Several keys in one write of the file, so a reader or a crash sees all
  // of them or none.
  void set(const Dictionary& values);
  void remove(const std::string& key);

  // False while the file exists but could not be read (see above): absent
  // keys may then be in the file.
  bool isReadable() const;

  // True when a file of this suite was found unreadable and set aside, by
  // this process or an earlier one (a kept copy lies beside the file).
  bool hasUnreadableCopy() const;

  // Persist at once: returns only after the file is on disk. Every write
  // does so already; this retries changes whose write failed and syncs a
  // file that another process wrote.
  bool synchronize();

  const std::string& filePath() const { return path_; }

  // Drops the shared instances of standard() and suite(), so that the next
  // call makes new ones (tests, after a change of device root).
  static void forgetInstances();

 private:
  void reloadIfChanged() const;
  enum class ReadState { Unread, Read, Absent, Failed };

  void readFile() const;
  int readFileOnce() const;
  void setAside(const std::string& why) const;
  void applyPending() const;
  bool writePending();
  void update(const std::string& key, const Value* value);

  std::string path_;
  mutable std::mutex mutex_;
  mutable Dictionary values_;
  mutable std::string stamp_;        // identity of the file last read
  std::string syncedStamp_;          // identity of the file this process last synced
  mutable ReadState state_ = ReadState::Unread;
  // Changes not yet in the file (a write failed): kept over re-reads and
  // retried by the next write or synchronize(). nullopt is a removal.
  std::map<std::string, std::optional<Value>> pending_;
};

}  // namespace platform
