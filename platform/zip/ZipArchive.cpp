#include "zip/ZipArchive.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "foundation/Log.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr size_t kReadBufferSize = 64 * 1024;
constexpr uint32_t kDosDirectoryAttribute = 0x10;
constexpr unsigned long kEncryptedFlag = 0x1;
constexpr mode_t kDefaultFileMode = 0644;
// A file is written as "<folder>/.zip-XXXXXX" first, whatever its name.
constexpr const char* kTemporaryName = ".zip-XXXXXX";
constexpr size_t kLongestComponent = NAME_MAX;

unzFile handle(void* file) { return static_cast<unzFile>(file); }

// Why an entry may not be extracted under `folder`, or "" when it may.
std::string unsafeReason(const ZipArchive::Entry& entry, const std::string& folder) {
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
    if (end - start > kLongestComponent) {
      return "has a name component longer than " + std::to_string(kLongestComponent) + " bytes";
    }
    start = end + 1;
  }
  // The target and the temporary file beside it must both fit in a path.
  if (folder.size() + 1 + name.size() + std::strlen(kTemporaryName) >= PATH_MAX) {
    return "has a path longer than " + std::to_string(PATH_MAX) + " bytes";
  }
  return "";
}

// Free bytes for an unprivileged writer on the file system that holds
// `path`, looked up at its nearest existing folder.
std::optional<uint64_t> freeBytes(const std::string& path) {
  fs::path folder(path.empty() ? "." : path);
  struct statvfs info {};
  while (::statvfs(folder.c_str(), &info) != 0) {
    if (errno != ENOENT) return std::nullopt;
    fs::path parent = folder.parent_path();
    if (parent.empty()) parent = ".";
    if (parent == folder) return std::nullopt;
    folder = parent;
  }
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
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
  try {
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
  } catch (const std::exception& error) {  // memory, for a huge central directory
    Log::format("Zip archive %s: entries could not be listed: %s", path_.c_str(), error.what());
    return std::nullopt;
  }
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
  return extractAll(folder, overwrite, Limits());
}

bool ZipArchive::extractAll(const std::string& folder, bool overwrite, const Limits& limits) {
  // The file system is reached only through error-code forms; this catches
  // what is left (memory), so that no exception leaves the wrapper.
  try {
    // Counted before the entries are listed, so that a huge central
    // directory is not read into memory.
    unz_global_info64 global{};
    if (file_ && unzGetGlobalInfo64(handle(file_), &global) == UNZ_OK && global.number_entry > limits.maxEntries) {
      Log::format("Zip archive %s refused: %llu entries, more than %llu", path_.c_str(),
                  static_cast<unsigned long long>(global.number_entry),
                  static_cast<unsigned long long>(limits.maxEntries));
      return false;
    }
    std::optional<std::vector<Entry>> list = entries();
    if (!list) {
      Log::format("Zip archive %s: entries could not be read", path_.c_str());
      return false;
    }
    if (!checkEntries(*list, folder)) return false;
    std::optional<uint64_t> budget = writeBudget(*list, folder, limits);
    if (!budget) return false;
    return extractEntries(*list, folder, overwrite, *budget);
  } catch (const std::exception& error) {
    Log::format("Zip archive %s: extraction failed: %s", path_.c_str(), error.what());
    return false;
  }
}

bool ZipArchive::checkEntries(const std::vector<Entry>& list, const std::string& folder) {
  for (const Entry& entry : list) {
    std::string reason = unsafeReason(entry, folder);
    if (!reason.empty()) {
      Log::format("Zip archive %s refused: entry \"%s\" %s", path_.c_str(), entry.name.c_str(),
                  reason.c_str());
      return false;
    }
  }
  return true;
}

// How many bytes the extraction may write: within the limits, and what the
// archive declares must fit. Nothing when the archive is refused.
std::optional<uint64_t> ZipArchive::writeBudget(const std::vector<Entry>& list, const std::string& folder,
                                                const Limits& limits) {
  if (list.size() > limits.maxEntries) {
    Log::format("Zip archive %s refused: %zu entries, more than %llu", path_.c_str(), list.size(),
                static_cast<unsigned long long>(limits.maxEntries));
    return std::nullopt;
  }
  uint64_t declared = 0;  // saturates rather than wraps
  for (const Entry& entry : list) {
    if (!entry.isDirectory) declared = entry.size > UINT64_MAX - declared ? UINT64_MAX : declared + entry.size;
  }
  if (declared > limits.maxTotalBytes) {
    Log::format("Zip archive %s refused: it expands to more than %llu bytes", path_.c_str(),
                static_cast<unsigned long long>(limits.maxTotalBytes));
    return std::nullopt;
  }
  uint64_t budget = limits.maxTotalBytes;
  if (limits.minFreeBytes > 0) {
    std::optional<uint64_t> available = freeBytes(folder);
    if (!available || *available < limits.minFreeBytes || declared > *available - limits.minFreeBytes) {
      Log::format("Zip archive %s refused: %llu bytes would leave less than %llu bytes free in %s", path_.c_str(),
                  static_cast<unsigned long long>(declared), static_cast<unsigned long long>(limits.minFreeBytes),
                  folder.c_str());
      return std::nullopt;
    }
    budget = std::min(budget, *available - limits.minFreeBytes);
  }
  return budget;
}

bool ZipArchive::extractEntries(const std::vector<Entry>& list, const std::string& folder, bool overwrite,
                                uint64_t budget) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error)) {
    Log::format("Zip archive %s: folder %s could not be created", path_.c_str(), folder.c_str());
    return false;
  }
  int rc = unzGoToFirstFile(handle(file_));
  for (const Entry& expected : list) {
    Entry entry;
    if (rc != UNZ_OK || !readCurrentEntry(entry) || entry.name != expected.name) {
      Log::format("Zip archive %s: entries changed while extracting", path_.c_str());
      return false;
    }
    if (!extractCurrentEntry(entry, folder, overwrite, budget)) return false;
    rc = unzGoToNextFile(handle(file_));
  }
  return true;
}

bool ZipArchive::extractCurrentEntry(const Entry& entry, const std::string& folder, bool overwrite,
                                     uint64_t& budget) {
  fs::path target = fs::path(folder) / entry.name;
  std::error_code error;
  if (entry.isDirectory) {
    fs::create_directories(target, error);
    if (!fs::is_directory(target, error)) {
      Log::format("Zip archive %s: folder %s could not be created", path_.c_str(), target.c_str());
      return false;
    }
    return true;
  }
  fs::create_directories(target.parent_path(), error);
  if (!fs::is_directory(target.parent_path(), error)) {
    Log::format("Zip archive %s: folder %s could not be created", path_.c_str(), target.parent_path().c_str());
    return false;
  }
  fs::file_type existing = fs::symlink_status(target, error).type();
  if (existing == fs::file_type::directory) {
    Log::format("Zip archive %s: %s is a folder, not a file", path_.c_str(), target.c_str());
    return false;
  }
  if (!overwrite && existing != fs::file_type::not_found && existing != fs::file_type::none) return true;
  return writeCurrentEntry(entry, target.string(), budget);
}

// Writes the current entry through a temporary file. Every byte written is
// taken from `budget`; an entry that would overdraw it fails, whatever its
// declared size said.
bool ZipArchive::writeCurrentEntry(const Entry& entry, const std::string& target, uint64_t& budget) {
  std::string temporary = (fs::path(target).parent_path() / kTemporaryName).string();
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
      if (static_cast<uint64_t>(read) > budget) {
        failure = "goes beyond the size limit";
        break;
      }
      budget -= static_cast<uint64_t>(read);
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
  if (::close(fd) != 0 && failure.empty()) failure = std::string("could not be written: ") + strerror(errno);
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
