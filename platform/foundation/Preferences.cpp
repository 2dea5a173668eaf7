#include "Preferences.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <system_error>
#include <thread>

#include "Container.h"
#include "Files.h"
#include "Json.h"
#include "Log.h"

namespace platform {

namespace {

const char kAbsent[] = "absent";
constexpr auto kLockWait = std::chrono::milliseconds(1000);

// A read that fails with EIO, EAGAIN or ENOMEM is tried this often at once
// before the values last read stand in for the file.
constexpr int kReadAttempts = 3;

std::mutex instancesMutex;
// Never destroyed: threads may read preferences while the process exits.
auto& instances = *new std::map<std::string, std::shared_ptr<Preferences>>();

std::shared_ptr<Preferences> sharedInstance(const std::string& path) {
  std::lock_guard<std::mutex> lock(instancesMutex);
  auto& instance = instances[path];
  if (!instance) instance = std::make_shared<Preferences>(path);
  return instance;
}

// What tells one version of the file from another. Every write renames a
// new file into place, so the inode changes along with size and times.
std::string stampOf(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

std::string stampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return kAbsent;
  return stampOf(st);
}

std::string folderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// Logs a failed sync of `path`.
bool synced(bool ok, const std::string& path) {
  if (!ok) Log::write("Preferences: cannot sync " + path + ": " + std::strerror(errno));
  return ok;
}

// An exclusive lock on a sibling file, held across read-modify-write so
// that writers in other processes do not lose each other's keys. The data
// file itself is replaced by rename, so it cannot carry the lock. The wait
// for it is bounded: a process that holds it for long (or never lets go)
// costs this one a write, not its life, and a termination signal is still
// taken in time.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const bool retry = errno == EINTR || (errno == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline);
      if (!retry) {
        const int saved = errno;
        ::close(fd_);
        fd_ = -1;
        errno = saved;
        return;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

std::shared_ptr<Preferences> Preferences::standard() {
  return sharedInstance(Container::preferencesPath() + "/" + Container::bundleIdentifier() + ".json");
}

std::shared_ptr<Preferences> Preferences::suite(const std::string& suiteName) {
  if (suiteName.empty()) return nullptr;
  return sharedInstance(Container::groupPath(suiteName) + "/Library/Preferences/" + suiteName + ".json");
}

void Preferences::forgetInstances() {
  std::lock_guard<std::mutex> lock(instancesMutex);
  instances.clear();
}

Preferences::Preferences(std::string filePath) : path_(std::move(filePath)) {}

// Reads the file, retrying a read that failed for a reason that may pass.
// While it cannot be read, the values last read (and this process's own
// changes) stand in for it, and nothing is written over it.
void Preferences::readFile() const {
  int error = 0;
  for (int attempt = 0; attempt < kReadAttempts; attempt++) {
    error = readFileOnce();
    if (error == 0) break;
  }
  if (error != 0) {
    // An unknown stamp: the next access reads again.
    stamp_.clear();
    if (state_ != ReadState::Failed) {
      Log::write("Preferences file " + path_ + " cannot be read: " + std::strerror(error) +
                 "; keeping the values last read and writing nothing over it");
    }
    state_ = ReadState::Failed;
  }
  applyPending();
}

// One attempt. Returns 0 when the suite's content is known (read, absent,
// or set aside as damaged), else the error of a failure that may pass.
int Preferences::readFileOnce() const {
  // Without blocking: a FIFO put in the file's place must not hold the process.
  int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (error != ENOENT && error != EACCES) return error;  // EIO, EMFILE, ENOMEM, ...
    values_.clear();
    stamp_ = kAbsent;
    state_ = ReadState::Absent;
    if (error == EACCES) setAside(std::strerror(error));
    return 0;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    return error;
  }
  const bool isFile = S_ISREG(st.st_mode);
  std::string text;
  ssize_t n;
  char buf[65536];
  while (isFile && text.size() <= Files::kLocalFileLimit && (n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return error;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  values_.clear();
  stamp_ = isFile ? stampOf(st) : "";
  state_ = ReadState::Read;
  const bool tooLarge = text.size() > Files::kLocalFileLimit;

  auto value = isFile && !tooLarge ? Json::unarchive(text) : std::nullopt;
  if (value && value->isDictionary()) {
    values_ = value->dictionary();
  } else if (!isFile) {
    setAside("not a regular file");
  } else if (tooLarge) {
    setAside("larger than " + std::to_string(Files::kLocalFileLimit) + " bytes");
  } else {
    setAside(text.empty() ? "empty" : "not a JSON object");
  }
  return 0;
}

// Moves an unreadable file out of the way, so that it is neither read as a
// first launch again nor overwritten by the next write.
void Preferences::setAside(const std::string& why) const {
  std::string kept = path_ + ".unreadable-" + std::to_string(static_cast<long long>(::time(nullptr)));
  for (int n = 1; Files::exists(kept); n++) {
    kept = path_ + ".unreadable-" + std::to_string(static_cast<long long>(::time(nullptr))) + "-" + std::to_string(n);
  }
  if (::rename(path_.c_str(), kept.c_str()) != 0) {
    Log::write("Preferences file " + path_ + " is unreadable (" + why + ") and cannot be moved aside: " +
               std::strerror(errno) + "; reading it as empty");
    return;
  }
  stamp_ = kAbsent;
  state_ = ReadState::Absent;
  Log::write("Preferences file " + path_ + " is unreadable (" + why + "); kept as " + kept + ", reading it as empty");
}

bool Preferences::hasUnreadableCopy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  reloadIfChanged();
  std::filesystem::path file(path_);
  std::string prefix = file.filename().string() + ".unreadable-";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

void Preferences::applyPending() const {
  for (const auto& [key, value] : pending_) {
    if (value) {
      values_[key] = *value;
    } else {
      values_.erase(key);
    }
  }
}

void Preferences::reloadIfChanged() const {
  if (stampOf(path_) != stamp_) readFile();
}

Value Preferences::object(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  reloadIfChanged();
  auto it = values_.find(key);
  return it == values_.end() ? Value() : it->second;
}

bool Preferences::isReadable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  reloadIfChanged();
  return state_ != ReadState::Failed;
}

bool Preferences::has(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  reloadIfChanged();
  return values_.count(key) > 0;
}

std::string Preferences::string(const std::string& key) const { return object(key).text(); }

double Preferences::doubleValue(const std::string& key) const { return object(key).doubleValue(); }

bool Preferences::boolValue(const std::string& key) const { return object(key).boolValue(); }

void Preferences::set(const std::string& key, Value value) { update(key, &value); }

void Preferences::set(const Dictionary& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keys set to what the file already holds cost no write and no sync.
  reloadIfChanged();
  if (pending_.empty() && state_ != ReadState::Failed &&
      std::all_of(values.begin(), values.end(), [this](const auto& entry) {
        auto it = values_.find(entry.first);
        return it != values_.end() && it->second == entry.second;
      })) {
    return;
  }
  for (const auto& [key, value] : values) pending_[key] = value;
  writePending();
}

void Preferences::remove(const std::string& key) { update(key, nullptr); }

void Preferences::update(const std::string& key, const Value* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A key set to what the file already holds costs no write and no sync.
  reloadIfChanged();
  if (pending_.empty() && state_ != ReadState::Failed) {
    auto it = values_.find(key);
    if (value ? it != values_.end() && it->second == *value : it == values_.end()) return;
  }
  pending_[key] = value ? std::optional<Value>(*value) : std::nullopt;
  writePending();
}

// Under the file lock: read what is there now, apply our changes, write the
// result and sync it (the new file before its rename, the folder after), so
// a key is kept through a power cut once the call that set it has returned.
// On failure the changes stay pending and visible in this process.
bool Preferences::writePending() {
  if (!Files::makeFoldersDurably(folderOf(path_))) {
    Log::write("Preferences folder " + folderOf(path_) + " cannot be made: " + std::strerror(errno));
  }
  FileLock fileLock(path_ + ".lock");
  if (!fileLock.held()) {
    Log::write("Preferences file " + path_ + " cannot be locked: " + std::strerror(errno));
    applyPending();
    return false;
  }
  readFile();
  // Writing now would replace keys that are in the file but could not be
  // read; the changes wait for a read that succeeds.
  if (state_ == ReadState::Failed) return false;
  if (!Files::writeAtomically(path_, Json::archive(Value(values_)), true)) {
    Log::write("Preferences file " + path_ + " cannot be written durably: " + std::strerror(errno));
    // A rename that happened before the folder's sync failed is in place
    // but not known to be kept: written again at the next write.
    return false;
  }
  pending_.clear();
  stamp_ = stampOf(path_);
  syncedStamp_ = stamp_;
  return true;
}

bool Preferences::synchronize() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pending_.empty()) return writePending();
  if (!Files::exists(path_)) return true;  // nothing was ever written
  // What this process wrote last is on disk already; a file that another
  // process put in place since may not be.
  if (stampOf(path_) == syncedStamp_) return true;
  // Both are tried, so that each failure is logged.
  bool fileSynced = synced(Files::syncFile(path_), path_);
  bool folderSynced = synced(Files::syncFolder(folderOf(path_)), folderOf(path_));
  if (fileSynced && folderSynced) syncedStamp_ = stampOf(path_);
  return fileSynced && folderSynced;
}

}  // namespace platform
