// ZipArchive: reads a zip archive and extracts it into a folder.
//
// Extraction checks every entry before it writes anything: an archive with an
// absolute entry name, a ".." component, a symbolic link, an encrypted entry,
// a compression method other than stored or deflate, or a name that cannot
// be read (see ZipEntryName) or that the file system cannot hold is refused
// whole, so no entry can land outside the target folder or under a wrong
// name. Limits on the number of entries, the bytes written and the free
// space left are checked the same way against what the archive declares, and
// again against the bytes actually written.
// A file that is not there yet is written under its own name, and removed
// again when it cannot be read whole with a correct CRC-32; a file that is
// there already is replaced through a temporary file beside it, renamed into
// place only once the entry was read whole, so a failed entry leaves it as
// it was. Each folder is made once per extraction. Files are made 0600 and
// folders 0700, whatever modes the archive records. Nothing is flushed to
// disk here: a caller that needs the files durable flushes them all at once.
//
// An archive whose central directory is unsound (see ZipDirectoryCheck) is
// refused when it is opened, before minizip reads any of it.
//
// No exception leaves this class: file-system errors make the extraction
// fail with a log line.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform {

class ZipArchive {
 public:
  struct Entry {
    // The stored path as UTF-8, "/"-separated; the stored bytes when the
    // name was refused.
    std::string name;
    bool isDirectory = false;
    bool isSymlink = false;  // a Unix mode of S_IFLNK in the external attributes
    bool isEncrypted = false;
    uint64_t size = 0;  // uncompressed, as declared
    uint32_t crc = 0;   // CRC-32 of the uncompressed bytes, as declared
    uint32_t method = 0;  // 0 stored, 8 deflate
    std::string refusal;  // why the entry cannot be extracted, "" when it can
  };

  // What one extraction may use. The defaults allow anything.
  struct Limits {
    uint64_t maxEntries = std::numeric_limits<uint64_t>::max();
    // Bytes of file content written, all entries together.
    uint64_t maxTotalBytes = std::numeric_limits<uint64_t>::max();
    // Space that must stay free on the target's file system afterwards.
    uint64_t minFreeBytes = 0;
  };

  ZipArchive() = default;
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Opens the file for reading; false (and a log line) when it is not a zip
  // archive. An archive already open is closed first.
  bool open(const std::string& path);
  void close();
  bool isOpen() const { return file_ != nullptr; }

  // The entries in stored order, or nullopt when the archive is not open or
  // its central directory cannot be read.
  std::optional<std::vector<Entry>> entries();

  // Writes every entry under `folder` (created when missing) by its stored
  // path, creating folders as needed. With `overwrite` an existing file is
  // replaced, else it is kept. False, with a log line, when the archive was
  // refused or an entry could not be read or written whole; entries written
  // before such a failure stay.
  bool extractAll(const std::string& folder, bool overwrite, const Limits& limits);
  bool extractAll(const std::string& folder, bool overwrite);

 private:
  // `readerSize`, when given, gets the size that minizip itself read for
  // the entry: it checks the CRC-32 only of an entry read to that size.
  bool readCurrentEntry(Entry& entry, uint64_t* readerSize = nullptr);
  bool checkEntries(const std::vector<Entry>& entries, const std::string& folder);
  std::optional<uint64_t> writeBudget(const std::vector<Entry>& entries, const std::string& folder,
                                      const Limits& limits);
  bool extractEntries(const std::vector<Entry>& entries, const std::string& folder, bool overwrite,
                      uint64_t budget);
  bool extractCurrentEntry(const Entry& entry, bool checkCrc, const std::string& folder, bool overwrite,
                           uint64_t& budget);
  bool writeNewEntry(const Entry& entry, bool checkCrc, int fd, const std::string& target, uint64_t& budget);
  bool replaceWithCurrentEntry(const Entry& entry, bool checkCrc, const std::string& target, uint64_t& budget);
  bool createFolders(const std::string& path);
  std::string copyCurrentEntry(const Entry& entry, bool checkCrc, int fd, uint64_t& budget);

  void* file_ = nullptr;  // minizip's unzFile
  std::string path_;
  // The folders that the running extraction made or found, so that each is
  // made once however many files it holds.
  std::unordered_set<std::string> folders_;
  std::vector<char> buffer_;  // one entry's bytes on their way to its file
};

}  // namespace platform
