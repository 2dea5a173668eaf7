// Archives as other tools write them, through the real download path: each
// is applied byte for byte or refused with code 8, one log line and the
// cache folder as it was.
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "XQUpdateUtilsUpdateFixture.h"
#include "testsupport/LogCapture.h"

namespace fs = std::filesystem;
using updatetest::Codes;
using updatetest::readFile;
using updatetest::writeFile;
using updatetest::XQUpdateUtilsUpdateTest;

namespace {

constexpr uLong kMadeOnUnix = (3 << 8) | 20;
constexpr uLong kMadeOnFat = (0 << 8) | 20;

struct StoredEntry {
  std::string name;  // the stored bytes
  std::string content;
  uLong madeBy = kMadeOnUnix;
  // Other than 0 and 8: the entry is written stored, so its compressed size
  // equals its size, and its headers then name this method.
  int method = Z_DEFLATED;
};

// Sets the method field of the local and the central header of `name`.
void setMethod(std::string& archive, const std::string& name, int method) {
  struct Header {
    std::string signature;
    size_t methodAt, nameLengthAt, nameAt;
  };
  for (const Header& header : {Header{"PK\x03\x04", 8, 26, 30}, Header{"PK\x01\x02", 10, 28, 46}}) {
    for (size_t at = archive.find(header.signature); at != std::string::npos;
         at = archive.find(header.signature, at + 4)) {
      const size_t length = static_cast<uint8_t>(archive[at + header.nameLengthAt]) |
                            static_cast<uint8_t>(archive[at + header.nameLengthAt + 1]) << 8;
      if (archive.compare(at + header.nameAt, length, name) != 0) continue;
      archive[at + header.methodAt] = static_cast<char>(method & 0xff);
      archive[at + header.methodAt + 1] = static_cast<char>(method >> 8);
    }
  }
}

std::string writeArchive(const std::string& path, const std::vector<StoredEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  EXPECT_NE(zip, nullptr);
  for (const StoredEntry& entry : entries) {
    zip_fileinfo info{};
    info.external_fa = entry.madeBy == kMadeOnUnix ? static_cast<uLong>(S_IFREG | 0644) << 16 : 0x20;
    const int method = entry.method == Z_DEFLATED ? Z_DEFLATED : 0;
    EXPECT_EQ(zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, 6, 0,
                                      -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, entry.madeBy, 0, 0),
              ZIP_OK);
    EXPECT_EQ(zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size())), ZIP_OK);
    EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
  std::string archive = readFile(path);
  for (const StoredEntry& entry : entries) {
    if (entry.method != Z_DEFLATED) setMethod(archive, entry.name, entry.method);
  }
  return archive;
}

// Flips one byte of `content`, which the archive holds stored.
std::string damaged(std::string archive, const std::string& content) {
  const size_t at = archive.find(content);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) archive[at] ^= 0x20;
  return archive;
}

class XQUpdateUtilsArchivesTest : public XQUpdateUtilsUpdateTest {
 protected:
  // Every file below the cache folder but the version file, by relative path.
  std::map<std::string, std::string> cacheFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(cache_)) {
      const std::string relative = fs::relative(item.path(), cache_).string();
      if (item.is_regular_file() && relative != "version") files[relative] = readFile(item.path());
    }
    return files;
  }

  // Makes an archive with Info-ZIP's zip, zip64 headers forced, from files
  // of a folder of its own; `stored` keeps the files uncompressed.
  std::string zipWithForcedZip64(const std::map<std::string, std::string>& files, bool stored = false) {
    const std::string folder = root_.path() + "/zip-fz";
    fs::remove_all(folder);
    fs::remove(root_.path() + "/fz.zip");
    for (const auto& [path, content] : files) {
      fs::create_directories(fs::path(folder + "/" + path).parent_path());
      writeFile(folder + "/" + path, content);
    }
    const std::string command = "cd '" + folder + "' && zip -q -r -fz " + (stored ? "-0 " : "") + "../fz.zip .";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFile(root_.path() + "/fz.zip");
  }
};

TEST_F(XQUpdateUtilsArchivesTest, ArchivesOfOtherToolsAreAppliedWholeOrRefused) {
  const std::string bundle = "console.log('v2');";
  const std::string cafe = "caf\xc3\xa9.png";
  struct Case {
    const char* name;
    std::string archive;
    std::map<std::string, std::string> added;  // files the update adds to the cache; none: refused
    const char* logged;
  };
  const std::string path = root_.path() + "/made.zip";
  const Case cases[] = {
      {"zip -fz, with a UTF-8 name",
       zipWithForcedZip64({{"main.jsbundle", bundle}, {"assets/x.png", "png"}, {"assets/" + cafe, "cafe"}}),
       {{"main.jsbundle", bundle}, {"main.jsbundle.assets/x.png", "png"}, {"main.jsbundle.assets/" + cafe, "cafe"}},
       nullptr},
      // Only the zip64 field holds its size, which minizip does not read:
      // the CRC-32 is checked all the same.
      {"zip -fz, stored, with a damaged byte",
       damaged(zipWithForcedZip64({{"main.jsbundle", bundle}}, true), bundle), {}, "is damaged (CRC error)"},
      {"Windows separators",
       writeArchive(path, {{"main.jsbundle", bundle, kMadeOnFat}, {"assets\\img\\x.png", "png", kMadeOnFat}}),
       {{"main.jsbundle", bundle}, {"main.jsbundle.assets/img/x.png", "png"}}, nullptr},
      {"a CP437 name",
       writeArchive(path, {{"main.jsbundle", bundle, kMadeOnFat}, {"assets\\caf\x82.png", "cafe", kMadeOnFat}}),
       {{"main.jsbundle", bundle}, {"main.jsbundle.assets/" + cafe, "cafe"}}, nullptr},
      {"another entry at the root",
       writeArchive(path, {{"main.jsbundle", bundle}, {"docs/readme.txt", "read me"}}),
       {{"main.jsbundle", bundle}, {"docs/readme.txt", "read me"}}, nullptr},
      {"a BZip2 entry with equal sizes",
       writeArchive(path, {{"main.jsbundle", bundle}, {"assets/x.png", "BZh91AY&SY", kMadeOnUnix, 12}}), {},
       "is compressed with BZip2 (method 12), which is not supported"},
      {"an unknown method", writeArchive(path, {{"main.jsbundle", bundle, kMadeOnUnix, 77}}), {},
       "is compressed with an unknown method (method 77)"},
      {"a backslash from a Unix host", writeArchive(path, {{"main.jsbundle", bundle}, {"assets\\x.png", "png"}}), {},
       "was not made on a FAT or NTFS host"},
      {"an entry named like the version file",
       writeArchive(path, {{"main.jsbundle", bundle}, {"version", R"({"fileVersion":"9.9"})"}}), {},
       "the archive's version would replace the cache folder's own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installBundleInUse();
    std::map<std::string, std::string> expected = cacheFiles();
    expected.insert(c.added.begin(), c.added.end());

    offerUpdate(c.archive);
    testsupport::LogCapture log;
    const bool applied = !c.added.empty();
    EXPECT_EQ(runCheck(), applied ? (Codes{1, 2, 3, 4, 9}) : (Codes{1, 2, 3, 4, 8}));
    EXPECT_EQ(cacheFiles(), expected);
    EXPECT_EQ(XQUpdateUtils::bundleVersion(), applied ? "2.0" : "1.5");
    if (!applied) {
      EXPECT_EQ(log.count(c.logged), 1) << (log.lines().empty() ? "" : log.lines().back());
      EXPECT_EQ(log.count("unzip file failed:"), 1);
    }
  }
}

}  // namespace
