#include "zip/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/Log.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr size_t kReadBufferSize = 64 * 1024;
constexpr uint32_t kDosDirectoryAttribute = 0x10;
constexpr unsigned long kEncryptedFlag = 0x1;
constexpr mode_t kDefaultFileMode = 0644;

unzFile handle(void* file) { return static_cast<unzFile>(file); }

// Why an entry may not be extracted, or "" when it may.
std::string unsafeReason(const ZipArchive::Entry& entry) {
  const std::string& name = entry.name;
  if (name.empty()) return "has an empty name";
  if (name.find('\0') != std::string::npos) return "has a zero byte in its name";
  if (name[0] == '/' || name[0] == '\\') return "has an absolute path";
  if (entry.isSymlink) return "is a symbolic link";
  if (entry.isEncrypted) return "is encrypted";
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return "has a \"..\" component";
    start = end + 1;
  }
  return "";
}

bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

ZipArchive::~ZipArchive() { close(); }

bool ZipArchive::open(const std::string& path) {
  close();
  file_ = unzOpen64(path.c_str());
  path_ = path;
  if (!file_) Log::format("Zip archive %s could not be opened", path.c_str());
  return file_ != nullptr;
}

void ZipArchive::close() {
  if (file_) unzClose(handle(file_));
  file_ = nullptr;
}

std::optional<std::vector<ZipArchive::Entry>> ZipArchive::entries() {
  if (!file_) return std::nullopt;
  std::vector<Entry> list;
  int rc = unzGoToFirstFile(handle(file_));
  while (rc == UNZ_OK) {
    Entry entry;
    if (!readCurrentEntry(entry)) return std::nullopt;
    list.push_back(std::move(entry));
    rc = unzGoToNextFile(handle(file_));
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE) return std::nullopt;
  return list;
}

bool ZipArchive::readCurrentEntry(Entry& entry) {
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(handle(file_), &info, nullptr, 0, nullptr, 0, nullptr, 0) !=
      UNZ_OK) {
    return false;
  }
  std::string name(info.size_filename, '\0');
  if (unzGetCurrentFileInfo64(handle(file_), &info, name.data(), name.size(), nullptr, 0,
                              nullptr, 0) != UNZ_OK) {
    return false;
  }
  // The high 16 bits hold a Unix mode when the archive was made on Unix;
  // archives from other systems leave them 0.
  uint32_t unixMode = static_cast<uint32_t>(info.external_fa >> 16);
  entry.name = std::move(name);
  entry.isSymlink = (unixMode & S_IFMT) == S_IFLNK;
  entry.isDirectory = (!entry.name.empty() && entry.name.back() == '/') ||
                      (unixMode & S_IFMT) == S_IFDIR ||
                      (info.external_fa & kDosDirectoryAttribute) != 0;
  entry.isEncrypted = (info.flag & kEncryptedFlag) != 0;
  entry.size = info.uncompressed_size;
  entry.mode = unixMode & 0777;
  return true;
}

bool ZipArchive::extractAll(const std::string& folder, bool overwrite) {
  std::optional<std::vector<Entry>> list = entries();
  if (!list) {
    Log::format("Zip archive %s: entries could not be read", path_.c_str());
    return false;
  }
  if (!checkEntries(*list)) return false;

  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder)) {
    Log::format("Zip archive %s: folder %s could not be created", path_.c_str(), folder.c_str());
    return false;
  }
  int rc = unzGoToFirstFile(handle(file_));
  for (const Entry& expected : *list) {
    Entry entry;
    if (rc != UNZ_OK || !readCurrentEntry(entry) || entry.name != expected.name) {
      Log::format("Zip archive %s: entries changed while extracting", path_.c_str());
      return false;
    }
    if (!extractCurrentEntry(entry, folder, overwrite)) return false;
    rc = unzGoToNextFile(handle(file_));
  }
  return true;
}

bool ZipArchive::checkEntries(const std::vector<Entry>& list) {
  for (const Entry& entry : list) {
    std::string reason = unsafeReason(entry);
    if (!reason.empty()) {
      Log::format("Zip archive %s refused: entry \"%s\" %s", path_.c_str(), entry.name.c_str(),
                  reason.c_str());
      return false;
    }
  }
  return true;
}

bool ZipArchive::extractCurrentEntry(const Entry& entry, const std::string& folder,
                                     bool overwrite) {
  fs::path target = fs::path(folder) / entry.name;
  std::error_code error;
  if (entry.isDirectory) {
    fs::create_directories(target, error);
    if (!fs::is_directory(target)) {
      Log::format("Zip archive %s: folder %s could not be created", path_.c_str(),
                  target.c_str());
      return false;
    }
    return true;
  }
  fs::create_directories(target.parent_path(), error);
  if (fs::is_directory(fs::symlink_status(target))) {
    Log::format("Zip archive %s: %s is a folder, not a file", path_.c_str(), target.c_str());
    return false;
  }
  if (!overwrite && fs::exists(fs::symlink_status(target))) return true;
  return writeCurrentEntry(entry, target.string());
}

bool ZipArchive::writeCurrentEntry(const Entry& entry, const std::string& target) {
  fs::path targetPath(target);
  // Built step by step: GCC 12 warns (-Wrestrict, wrongly) on "." + string.
  std::string hiddenName = targetPath.filename().string();
  hiddenName.insert(0, 1, '.');
  hiddenName += ".XXXXXX";
  std::string temporary = (targetPath.parent_path() / hiddenName).string();
  int fd = mkstemp(temporary.data());
  if (fd < 0) {
    Log::format("Zip archive %s: %s could not be created: %s", path_.c_str(), target.c_str(),
                strerror(errno));
    return false;
  }

  std::string failure;
  if (unzOpenCurrentFile(handle(file_)) != UNZ_OK) {
    failure = "could not be opened";
  } else {
    std::vector<char> buffer(kReadBufferSize);
    uint64_t total = 0;
    int read;
    while ((read = unzReadCurrentFile(handle(file_), buffer.data(), buffer.size())) > 0) {
      total += static_cast<uint64_t>(read);
      if (!writeAll(fd, buffer.data(), static_cast<size_t>(read))) {
        failure = std::string("could not be written: ") + strerror(errno);
        break;
      }
    }
    int closed = unzCloseCurrentFile(handle(file_));
    if (failure.empty() && read < 0) failure = "is damaged (read error " + std::to_string(read) + ")";
    if (failure.empty() && closed == UNZ_CRCERROR) failure = "is damaged (CRC error)";
    if (failure.empty() && total != entry.size) failure = "is truncated";
  }
  fchmod(fd, entry.mode != 0 ? entry.mode : kDefaultFileMode);
  if (::close(fd) != 0 && failure.empty()) failure = "could not be written";
  if (failure.empty() && ::rename(temporary.c_str(), target.c_str()) != 0) {
    failure = std::string("could not be replaced: ") + strerror(errno);
  }
  if (!failure.empty()) {
    ::unlink(temporary.c_str());
    Log::format("Zip archive %s: entry \"%s\" %s", path_.c_str(), entry.name.c_str(),
                failure.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
