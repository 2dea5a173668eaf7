#include "zip/ZipDirectoryCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace platform {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint64_t kEndSize = 22;
constexpr uint64_t kLongestComment = 0xffff;
constexpr uint64_t kZip64LocatorSize = 20;
constexpr uint64_t kZip64EndSize = 56;
constexpr uint64_t kCentralSize = 46;
constexpr uint64_t kLocalHeaderSize = 30;
constexpr uint64_t kZip64ExtraTag = 0x0001;
// A 32-bit size or offset of this value is in the zip64 extra field.
constexpr uint64_t kInZip64 = 0xffffffff;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

uint64_t littleEndian(const unsigned char* bytes, size_t length) {
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

bool readAt(std::FILE* file, uint64_t at, unsigned char* into, size_t length) {
  return fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(into, 1, length, file) == length;
}

// Where the central directory is, as its end records give it.
struct Directory {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;   // as recorded, before `before` is added
  uint64_t endAt = 0;    // where the (zip64) end record starts
  uint64_t before = 0;   // bytes before the archive, as minizip counts them
};

// Finds the end record nearest the file's end, as minizip does, and the
// zip64 end record it points to, if any.
std::string readEnd(std::FILE* file, uint64_t fileSize, Directory& dir) {
  const uint64_t tail = std::min(fileSize, kEndSize + kLongestComment);
  std::vector<unsigned char> bytes(tail);
  if (tail < kEndSize || !readAt(file, fileSize - tail, bytes.data(), tail)) return "it is too short for a zip archive";
  uint64_t at = tail - kEndSize + 1;
  do {
    --at;
  } while (at > 0 && littleEndian(&bytes[at], 4) != kEndSignature);
  if (littleEndian(&bytes[at], 4) != kEndSignature) return "it has no end of central directory record";
  const unsigned char* end = &bytes[at];
  dir.entries = littleEndian(end + 10, 2);
  dir.size = littleEndian(end + 12, 4);
  dir.offset = littleEndian(end + 16, 4);
  dir.endAt = fileSize - tail + at;

  unsigned char locator[kZip64LocatorSize];
  if (dir.endAt < kZip64LocatorSize || !readAt(file, dir.endAt - kZip64LocatorSize, locator, sizeof locator) ||
      littleEndian(locator, 4) != kZip64LocatorSignature) {
    return "";
  }
  const uint64_t zip64EndAt = littleEndian(locator + 8, 8);
  unsigned char zip64End[kZip64EndSize];
  if (zip64EndAt > dir.endAt || !readAt(file, zip64EndAt, zip64End, sizeof zip64End) ||
      littleEndian(zip64End, 4) != kZip64EndSignature) {
    return "its zip64 end of central directory record is missing";
  }
  dir.entries = littleEndian(zip64End + 32, 8);
  dir.size = littleEndian(zip64End + 40, 8);
  dir.offset = littleEndian(zip64End + 48, 8);
  dir.endAt = zip64EndAt;
  return "";
}

// An entry's compressed size and local header offset, from the zip64 extra
// field where the header holds kInZip64 (the field lists the uncompressed
// size, the compressed size and the offset, each only when its header field
// is kInZip64; one the field leaves out stays kInZip64, not known).
struct Placement {
  uint64_t compressedSize = 0;
  uint64_t localOffset = 0;
};

// Checks that the extra field is whole records adding up to its length, at
// most kMostExtraRecords of them, and reads the zip64 record into `placement`.
std::string checkExtra(const unsigned char* extra, uint64_t length, uint64_t uncompressedSize,
                       Placement& placement) {
  uint64_t at = 0;
  size_t records = 0;
  while (at < length) {
    if (++records > ZipDirectoryCheck::kMostExtraRecords) {
      return "its extra field holds more than " + std::to_string(ZipDirectoryCheck::kMostExtraRecords) + " records";
    }
    if (length - at < 4 || length - at - 4 < littleEndian(extra + at + 2, 2)) {
      return "its extra field's records do not add up to its length";
    }
    const uint64_t tag = littleEndian(extra + at, 2);
    const uint64_t size = littleEndian(extra + at + 2, 2);
    if (tag == kZip64ExtraTag) {
      uint64_t field = at + 4;
      for (uint64_t* value : {&uncompressedSize, &placement.compressedSize, &placement.localOffset}) {
        if (*value != kInZip64) continue;
        if (field + 8 > at + 4 + size) break;  // left kInZip64: not known
        *value = littleEndian(extra + field, 8);
        field += 8;
      }
    }
    at += 4 + size;
  }
  return "";
}

std::string entryReason(uint64_t index, const std::string& name, const std::string& reason) {
  return "entry " + std::to_string(index + 1) + (name.empty() ? "" : " (" + name + ")") + ": " + reason;
}

// Walks the central directory header by header.
std::string checkHeaders(std::FILE* file, const Directory& dir) {
  const uint64_t start = dir.before + dir.offset;
  if (fseeko(file, static_cast<off_t>(start), SEEK_SET) != 0) return "its central directory cannot be read";
  std::vector<unsigned char> variable;
  uint64_t at = 0;
  uint64_t count = 0;
  for (; at < dir.size; ++count) {
    unsigned char header[kCentralSize];
    if (dir.size - at < kCentralSize) return entryReason(count, "", "its header runs past the central directory");
    if (std::fread(header, 1, sizeof header, file) != sizeof header) return "its central directory cannot be read";
    if (littleEndian(header, 4) != kCentralSignature) return entryReason(count, "", "it has no central header signature");
    const uint64_t nameLength = littleEndian(header + 28, 2);
    const uint64_t extraLength = littleEndian(header + 30, 2);
    const uint64_t commentLength = littleEndian(header + 32, 2);
    const uint64_t total = kCentralSize + nameLength + extraLength + commentLength;
    if (dir.size - at < total) {
      return entryReason(count, "", "its name, extra field and comment run past the central directory");
    }
    variable.resize(nameLength + extraLength + commentLength);
    if (std::fread(variable.data(), 1, variable.size(), file) != variable.size()) {
      return "its central directory cannot be read";
    }
    const std::string name(variable.begin(), variable.begin() + static_cast<ptrdiff_t>(nameLength));
    Placement placement{littleEndian(header + 20, 4), littleEndian(header + 42, 4)};
    const std::string extraReason =
        checkExtra(variable.data() + nameLength, extraLength, littleEndian(header + 24, 4), placement);
    if (!extraReason.empty()) return entryReason(count, name, extraReason);
    const bool placed = placement.compressedSize != kInZip64 && placement.localOffset != kInZip64;
    if (placed && (placement.localOffset > dir.offset || dir.offset - placement.localOffset < kLocalHeaderSize ||
        dir.offset - placement.localOffset - kLocalHeaderSize < placement.compressedSize)) {
      return entryReason(count, name, "its data does not lie before the central directory");
    }
    at += total;
  }
  if (count != dir.entries) {
    return "it declares " + std::to_string(dir.entries) + " entries but its central directory holds " +
           std::to_string(count);
  }
  return "";
}

}  // namespace

std::string ZipDirectoryCheck::check(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"), std::fclose);
  struct stat st;
  if (!file || fstat(fileno(file.get()), &st) != 0) return "it cannot be read";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  Directory dir;
  std::string reason = readEnd(file.get(), fileSize, dir);
  if (!reason.empty()) return reason;
  if (dir.offset > dir.endAt || dir.endAt - dir.offset < dir.size) {
    return "its central directory runs past its end record";
  }
  dir.before = dir.endAt - dir.offset - dir.size;
  return checkHeaders(file.get(), dir);
}

}  // namespace platform
