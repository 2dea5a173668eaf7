#include "zip/ZipArchive.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "zip/ZipDirectoryCheck.h"
#include "zip/ZipEntryName.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr size_t kReadBufferSize = 64 * 1024;
constexpr uint32_t kDosDirectoryAttribute = 0x10;
constexpr unsigned long kEncryptedFlag = 0x1;
constexpr uint32_t kStored = 0;
constexpr uint32_t kDeflated = Z_DEFLATED;
constexpr mode_t kFolderMode = 0700;
// A file is first written to a temporary file named after this, whatever
// its own name, so that a long entry name cannot make the temporary name
// too long.
constexpr const char* kTemporaryStem = "zip";
constexpr size_t kLongestComponent = NAME_MAX;

unzFile handle(void* file) { return static_cast<unzFile>(file); }

// The compression methods of the format's note that tools still write.
std::string methodName(uint32_t method) {
  switch (method) {
    case 1: return "Shrink";
    case 6: return "Implode";
    case 9: return "Deflate64";
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "XZ";
    case 98: return "PPMd";
    case 99: return "AES encryption";
    default: return "an unknown method";
  }
}

uint64_t littleEndian(const std::string& bytes, size_t at, size_t length) {
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

// The uncompressed size of an entry whose central header holds 0xFFFFFFFF
// there: the zip64 extra field (0x0001) has it. minizip reads that field
// only in some layouts (not in Info-ZIP's "zip -fz", which stores just this
// one size there), so it is read here; the field lists its sizes in a fixed
// order, each only when its header field is 0xFFFFFFFF.
uint64_t zip64UncompressedSize(const std::string& extra, uint64_t declared) {
  constexpr uint64_t kInZip64Field = 0xffffffffu;
  if (declared != kInZip64Field) return declared;
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    const uint64_t tag = littleEndian(extra, at, 2);
    const size_t size = littleEndian(extra, at + 2, 2);
    if (at + 4 + size > extra.size()) break;
    if (tag == 0x0001 && size >= 8) return littleEndian(extra, at + 4, 8);
    at += 4 + size;
  }
  return declared;
}

// A refused name as a log line can show it: bytes that are not UTF-8 are
// written as \xNN.
std::string printableName(const std::string& stored) {
  if (ZipEntryName::isValidUtf8(stored)) return stored;
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : stored) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out;
}

// Why an entry may not be extracted under `folder`, or "" when it may.
std::string unsafeReason(const ZipArchive::Entry& entry, const std::string& folder) {
  const std::string& name = entry.name;
  if (!entry.refusal.empty()) return entry.refusal;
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
  const size_t temporaryNameLength = Files::temporaryTemplate("", kTemporaryStem).size() - 1;
  if (folder.size() + 1 + name.size() + temporaryNameLength >= PATH_MAX) {
    return "has a path longer than " + std::to_string(PATH_MAX) + " bytes";
  }
  return "";
}

}  // namespace

ZipArchive::~ZipArchive() { close(); }

// The central directory is checked first: minizip reads the first header
// while it opens the archive.
bool ZipArchive::open(const std::string& path) {
  close();
  path_ = path;
  const std::string unsound = ZipDirectoryCheck::check(path);
  if (!unsound.empty()) {
    Log::format("Zip archive %s could not be opened: %s", path.c_str(), unsound.c_str());
    return false;
  }
  file_ = unzOpen64(path.c_str());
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

bool ZipArchive::readCurrentEntry(Entry& entry, uint64_t* readerSize) {
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(handle(file_), &info, nullptr, 0, nullptr, 0, nullptr, 0) !=
      UNZ_OK) {
    return false;
  }
  std::string stored(info.size_filename, '\0');
  std::string extra(info.size_file_extra, '\0');
  if (unzGetCurrentFileInfo64(handle(file_), &info, stored.data(), stored.size(), extra.data(), extra.size(),
                              nullptr, 0) != UNZ_OK) {
    return false;
  }
  ZipEntryName::Decoded name = ZipEntryName::decode(stored, info.flag, info.version, extra);
  // The high 16 bits hold a Unix mode when the archive was made on Unix;
  // archives from other systems leave them 0.
  uint32_t unixMode = static_cast<uint32_t>(info.external_fa >> 16);
  entry.name = name.refusal.empty() ? std::move(name.path) : printableName(stored);
  entry.refusal = std::move(name.refusal);
  entry.isSymlink = (unixMode & S_IFMT) == S_IFLNK;
  entry.isDirectory = (!entry.name.empty() && entry.name.back() == '/') ||
                      (unixMode & S_IFMT) == S_IFDIR ||
                      (info.external_fa & kDosDirectoryAttribute) != 0;
  entry.isEncrypted = (info.flag & kEncryptedFlag) != 0;
  entry.size = zip64UncompressedSize(extra, info.uncompressed_size);
  if (readerSize) *readerSize = info.uncompressed_size;
  entry.crc = static_cast<uint32_t>(info.crc);
  entry.method = static_cast<uint32_t>(info.compression_method);
  if (entry.refusal.empty() && entry.method != kStored && entry.method != kDeflated) {
    entry.refusal = "is compressed with " + methodName(entry.method) + " (method " + std::to_string(entry.method) +
                    "), which is not supported";
  }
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
    std::optional<uint64_t> available = Files::freeBytes(folder);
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
  folders_.clear();
  buffer_.resize(kReadBufferSize);
  if (!createFolders(folder)) return false;
  int rc = unzGoToFirstFile(handle(file_));
  for (const Entry& expected : list) {
    Entry entry;
    uint64_t readerSize = 0;
    if (rc != UNZ_OK || !readCurrentEntry(entry, &readerSize) || entry.name != expected.name) {
      Log::format("Zip archive %s: entries changed while extracting", path_.c_str());
      return false;
    }
    // minizip checks the CRC-32 itself when it knows the entry's size,
    // which it does not when only the zip64 field holds it.
    const bool checkCrc = readerSize != entry.size;
    if (!extractCurrentEntry(entry, checkCrc, folder, overwrite, budget)) return false;
    rc = unzGoToNextFile(handle(file_));
  }
  return true;
}

bool ZipArchive::extractCurrentEntry(const Entry& entry, bool checkCrc, const std::string& folder, bool overwrite,
                                     uint64_t& budget) {
  const std::string target = folder + "/" + entry.name;
  if (entry.isDirectory) return createFolders(target);
  if (!createFolders(fs::path(target).parent_path().string())) return false;
  // One call both makes a new file and shows one that is there: most
  // entries are new, and cost no look-up.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) return writeNewEntry(entry, checkCrc, fd, target, budget);
  if (errno != EEXIST) {
    Log::format("Zip archive %s: %s could not be created: %s", path_.c_str(), target.c_str(), strerror(errno));
    return false;
  }
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    Log::format("Zip archive %s: %s is a folder, not a file", path_.c_str(), target.c_str());
    return false;
  }
  if (!overwrite) return true;
  return replaceWithCurrentEntry(entry, checkCrc, target, budget);
}

// Creates the folder and its missing parents, 0700 each; folders already
// there keep their modes. Each is looked at once per extraction.
bool ZipArchive::createFolders(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || folders_.count(folder) != 0) return true;
  const std::string parent = fs::path(folder).parent_path().string();
  if (parent != folder && !createFolders(parent)) return false;
  const bool made = ::mkdir(folder.c_str(), kFolderMode) == 0;
  if (!made && errno != EEXIST && errno != EISDIR) {  // EISDIR: "/" itself on some systems
    Log::format("Zip archive %s: folder %s could not be created: %s", path_.c_str(), folder.c_str(),
                strerror(errno));
    return false;
  }
  // What was there already must be a folder, or a link to one.
  struct stat info {};
  if (!made && (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
    Log::format("Zip archive %s: folder %s could not be created: %s", path_.c_str(), folder.c_str(),
                "a file is in the way");
    return false;
  }
  folders_.insert(folder);
  return true;
}

// Writes the current entry into the file just made at `target`, which is
// removed again when the entry cannot be written whole.
bool ZipArchive::writeNewEntry(const Entry& entry, bool checkCrc, int fd, const std::string& target,
                               uint64_t& budget) {
  std::string failure = copyCurrentEntry(entry, checkCrc, fd, budget);
  if (::close(fd) != 0 && failure.empty()) failure = std::string("could not be written: ") + strerror(errno);
  if (failure.empty()) return true;
  Log::format("Zip archive %s: entry \"%s\" %s", path_.c_str(), entry.name.c_str(), failure.c_str());
  if (::unlink(target.c_str()) != 0) {
    Log::format("Zip archive %s: %s could not be removed: %s", path_.c_str(), target.c_str(), strerror(errno));
  }
  return false;
}

// Replaces the file at `target` through a private temporary file beside
// it, so that the file stays as it was unless the entry is written whole.
bool ZipArchive::replaceWithCurrentEntry(const Entry& entry, bool checkCrc, const std::string& target,
                                         uint64_t& budget) {
  std::string temporary;
  int fd = Files::createTemporary(fs::path(target).parent_path().string(), kTemporaryStem, &temporary);
  if (fd < 0) {
    Log::format("Zip archive %s: %s could not be created: %s", path_.c_str(), target.c_str(),
                strerror(errno));
    return false;
  }
  std::string failure = copyCurrentEntry(entry, checkCrc, fd, budget);
  if (::close(fd) != 0 && failure.empty()) failure = std::string("could not be written: ") + strerror(errno);
  if (failure.empty() && ::rename(temporary.c_str(), target.c_str()) != 0) {
    failure = std::string("could not be renamed to ") + target + ": " + strerror(errno);
  }
  if (failure.empty()) return true;
  Log::format("Zip archive %s: entry \"%s\" %s", path_.c_str(), entry.name.c_str(), failure.c_str());
  if (::unlink(temporary.c_str()) != 0) {
    Log::format("Zip archive %s: temporary file %s could not be removed: %s", path_.c_str(), temporary.c_str(),
                strerror(errno));
  }
  return false;
}

// Copies the current entry's bytes to `fd`; why it failed, or "". Every
// byte written is taken from `budget`; an entry that would overdraw it
// fails, whatever its declared size said. The CRC-32 is computed here only
// with `checkCrc`: otherwise minizip computes it, and checks it when the
// entry has been read to its declared end.
std::string ZipArchive::copyCurrentEntry(const Entry& entry, bool checkCrc, int fd, uint64_t& budget) {
  if (unzOpenCurrentFile(handle(file_)) != UNZ_OK) return "could not be opened";
  std::string failure;
  uint64_t total = 0;
  uLong crc = crc32(0, nullptr, 0);
  int read;
  while ((read = unzReadCurrentFile(handle(file_), buffer_.data(), static_cast<unsigned>(buffer_.size()))) > 0) {
    if (static_cast<uint64_t>(read) > budget) {
      failure = "goes beyond the size limit";
      break;
    }
    budget -= static_cast<uint64_t>(read);
    total += static_cast<uint64_t>(read);
    if (checkCrc) crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer_.data()), static_cast<uInt>(read));
    if (!Files::writeAll(fd, buffer_.data(), static_cast<size_t>(read))) {
      failure = std::string("could not be written: ") + strerror(errno);
      break;
    }
  }
  int closed = unzCloseCurrentFile(handle(file_));
  if (failure.empty() && read < 0) failure = "is damaged (read error " + std::to_string(read) + ")";
  if (failure.empty() && total != entry.size) failure = "is truncated";
  if (failure.empty() && (closed == UNZ_CRCERROR || (checkCrc && crc != entry.crc))) {
    failure = "is damaged (CRC error)";
  }
  return failure;
}

}  // namespace platform
