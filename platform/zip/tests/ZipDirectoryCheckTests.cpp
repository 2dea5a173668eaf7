/*
 * Tests that ZipDirectoryCheck::check accepts sound archives and refuses damaged central
 * directories with a specific reason, and that ZipArchive::open follows the same verdict. Archives
 * are written with minizip from lists of Entry, then patched at fixed offsets of the end record or
 * the first central header, then written back and checked. A second test builds zip64 archives
 * with the external zip command. Each test gets a fresh temporary folder from the fixture, which
 * is removed afterwards with all it holds.
 */
#include "zip/ZipDirectoryCheck.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/LogCapture.h"
#include "zip/ZipArchive.h"

namespace fs = std::filesystem;
using platform::ZipArchive;
using platform::ZipDirectoryCheck;

namespace {

struct Entry {
  std::string name;
  std::string data;
  // Goes only into the central header's extra field; archiveOf gives the local header none.
  std::string centralExtra = "";
};

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The bytes of an archive of `entries`, written by minizip's writing side.
std::string archiveOf(const std::string& path, const std::vector<Entry>& entries) {
  // APPEND_STATUS_CREATE starts a new file; if it cannot be opened, the failed expectation is
  // recorded and the archive is empty.
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  EXPECT_NE(zip, nullptr);
  if (!zip) return "";
  for (const Entry& entry : entries) {
    zip_fileinfo info{};
    // The local extra field is null with length 0, and centralExtra is the global one; data is
    // deflated at the default level.
    EXPECT_EQ(zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, entry.centralExtra.data(),
                                    static_cast<uInt>(entry.centralExtra.size()), nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    EXPECT_EQ(zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())), ZIP_OK);
    EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
  // Read only after zipClose, which writes the central directory and end record.
  return readBytes(path);
}

// One extra-field record.
std::string record(uint16_t tag, const std::string& content) {
  std::string out;
  // Tag, then content length, each as two little-endian bytes: record(0xcafe, "12") gives fe ca 02
  // 00 '1' '2'.
  for (uint16_t v : {tag, static_cast<uint16_t>(content.size())}) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
  }
  return out + content;
}

void putLittleEndian(std::string& bytes, size_t at, uint64_t value, size_t length) {
  // Writes the low `length` bytes of `value`, lowest first: value 3 with length 2 gives 03 00; `at
  // + length` must lie within `bytes`.
  for (size_t i = 0; i < length; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The end record sits at the tail, so the search runs from the end; npos when there is none.
size_t endRecordAt(const std::string& bytes) { return bytes.rfind(std::string("PK\x05\x06", 4)); }
size_t firstCentralHeaderAt(const std::string& bytes) { return bytes.find(std::string("PK\x01\x02", 4)); }

class ZipDirectoryCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/zipcheck-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; a failure ends the test before any case runs.
    ASSERT_NE(mkdtemp(folder), nullptr);
    root_ = folder;
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string path(const std::string& name) const { return root_ + "/" + name; }

  std::string root_;
};

}  // namespace

// The directory is sound when each header lies in it, its extra field is
// whole records (few of them, however large) and its data lies before it;
// anything else is refused with the reason, before minizip reads it.
TEST_F(ZipDirectoryCheckTest, ChecksEveryHeaderAgainstTheArchive) {
  const std::vector<Entry> plain = {{"main.jsbundle", "bundle"}, {"assets/a.png", "png"}};
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::function<void(std::string& bytes)> damage;
    std::string reason;  // "" for a sound directory
  };
  // Zero bytes parse as empty records of 4 bytes, so 65000 zeros make 16250 records, and 4 *
  // kMostExtraRecords zeros make exactly the allowed number. The large field is 9 + 65004 = 65013
  // bytes in only two records. record(0xcafe, "12345") is 9 bytes; cut to 7, its length claims 5
  // bytes where 3 follow. "xy" after a 6-byte record is too short for a record header.
  const std::vector<Case> cases = {
      {"plain", plain, nullptr, ""},
      {"a large well-formed extra field",
       {{"main.jsbundle", "bundle", record(0x5455, "\x03\x01\x02\x03\x04") + record(0xcafe, std::string(65000, 'x'))}},
       nullptr, ""},
      {"a zero-filled extra field",
       {{"main.jsbundle", "bundle"}, {"assets/a.png", "png", std::string(65000, '\0')}},
       nullptr, "entry 2 (assets/a.png): its extra field holds more than 64 records"},
      {"as many empty records as allowed", {{"a", "a", std::string(4 * ZipDirectoryCheck::kMostExtraRecords, '\0')}},
       nullptr, ""},
      {"a record running past the field",
       {{"a", "a", record(0xcafe, "12345").substr(0, 7)}}, nullptr,
       "entry 1 (a): its extra field's records do not add up to its length"},
      {"bytes after the last record", {{"a", "a", record(0xcafe, "12") + "xy"}}, nullptr,
       "entry 1 (a): its extra field's records do not add up to its length"},
      {"more entries declared than held", plain,
       [](std::string& bytes) {
         // End record offsets 8 and 10 hold the entry counts on this disk and in total; both
         // become 3 while 2 headers exist.
         putLittleEndian(bytes, endRecordAt(bytes) + 8, 3, 2);
         putLittleEndian(bytes, endRecordAt(bytes) + 10, 3, 2);
       },
       "it declares 3 entries but its central directory holds 2"},
      {"a name running past the directory", plain,
       [](std::string& bytes) { putLittleEndian(bytes, firstCentralHeaderAt(bytes) + 28, 0xffff, 2); },
       "entry 1: its name, extra field and comment run past the central directory"},
      {"data after the directory", plain,
       [](std::string& bytes) { putLittleEndian(bytes, firstCentralHeaderAt(bytes) + 42, 0x7fffffff, 4); },
       "entry 1 (main.jsbundle): its data does not lie before the central directory"},
      {"a compressed size past the directory", plain,
       [](std::string& bytes) { putLittleEndian(bytes, firstCentralHeaderAt(bytes) + 20, 0x10000, 4); },
       "entry 1 (main.jsbundle): its data does not lie before the central directory"},
      {"a directory past its end record", plain,
       [](std::string& bytes) { putLittleEndian(bytes, endRecordAt(bytes) + 12, 0x10000, 4); },
       "its central directory runs past its end record"},
      {"a header without its signature", plain,
       [](std::string& bytes) { bytes[firstCentralHeaderAt(bytes)] = 'X'; },
       "entry 1: it has no central header signature"},
      {"a stub before the archive", plain, [](std::string& bytes) { bytes.insert(0, std::string(1000, '#')); }, ""},
      {"no end record", plain, [](std::string& bytes) { bytes[endRecordAt(bytes)] = 'X'; },
       "it has no end of central directory record"},
      {"empty", {}, [](std::string& bytes) { bytes.clear(); }, "it is too short for a zip archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = path("case.zip");
    // The same path serves every case, so the old archive goes first.
    fs::remove(archive);
    std::string bytes = archiveOf(archive, c.entries);
    // In the central header, 20 is the compressed size (0x10000 is more than the whole archive),
    // 28 the name length and 42 the local header's offset; in the end record, 12 is the directory
    // size. The stub shifts every stored offset by 1000 and must still pass.
    if (c.damage) c.damage(bytes);
    writeBytes(archive, bytes);
    EXPECT_EQ(ZipDirectoryCheck::check(archive), c.reason);

    // The archive opens exactly when its directory is sound, with one line
    // naming the reason when it is not.
    testsupport::LogCapture log;
    ZipArchive zip;
    EXPECT_EQ(zip.open(archive), c.reason.empty());
    if (!c.reason.empty()) {
      // An ASSERT here ends the whole test, skipping the cases that remain.
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0], "Zip archive " + archive + " could not be opened: " + c.reason);
    } else {
      const auto entries = zip.entries();
      ASSERT_TRUE(entries);
      // minizip writes one central header per Entry, so the counts match.
      EXPECT_EQ(entries->size(), c.entries.size());
    }
  }
}

// Archives with zip64 end records and extra fields, as Info-ZIP's zip writes
// them when told to, are sound.
TEST_F(ZipDirectoryCheckTest, AcceptsZip64Archives) {
  const std::string folder = path("files");
  fs::create_directories(folder + "/assets");
  writeBytes(folder + "/main.jsbundle", "bundle");
  writeBytes(folder + "/assets/a.png", std::string(5000, 'p'));
  // -fz makes zip write zip64 records; -0 stores the files without compression.
  for (const char* options : {"-fz", "-fz -0"}) {
    SCOPED_TRACE(options);
    const std::string archive = path("fz.zip");
    fs::remove(archive);
    const std::string command = "cd '" + folder + "' && zip -q -r " + options + " '" + archive + "' .";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // PK\x06\x06 is the zip64 end record's signature, so the check sees zip64 structures rather
    // than a plain archive.
    ASSERT_NE(readBytes(archive).find(std::string("PK\x06\x06", 4)), std::string::npos) << "a zip64 end record";
    EXPECT_EQ(ZipDirectoryCheck::check(archive), "");
  }
}
