/*
 * Tests ZipArchive end to end: each test writes a real archive with minizip's writing side, opens
 * it, extracts into a fresh temporary folder and checks the files, modes and log lines that
 * result. Helpers build ordinary archives, archives whose headers lie about sizes, and archives
 * with bytes damaged in place. The refusal tests share one rule: when an archive is refused,
 * nothing appears under the target, not even the sound entries that come before the bad one.
 * LogCapture collects the log lines that ZipArchive writes during each case.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <limits.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testsupport/LogCapture.h"
#include "zip/ZipArchive.h"

namespace fs = std::filesystem;
using platform::ZipArchive;

namespace {

// The host goes in the upper byte, where ZipEntryName::decode reads it with ">> 8".
constexpr uLong kMadeOnUnix = (3 << 8) | 20;
constexpr uLong kMadeOnFat = (0 << 8) | 20;
constexpr uLong kMadeOnNtfs = (10 << 8) | 20;
constexpr uLong kMadeOnNtfsByInfoZip = (11 << 8) | 20;
constexpr uLong kUtf8Flag = 1 << 11;

struct StoredEntry {
  std::string name;
  std::string data;
  // This is used only when madeBy is kMadeOnUnix. Other hosts get no Unix mode in writeArchive.
  uint32_t unixMode = S_IFREG | 0644;
  int method = Z_DEFLATED;
  uLong madeBy = kMadeOnUnix;
  uLong flags = 0;
  // Passed as minizip's global extra field with a null local one, so only the central header
  // carries it.
  std::string extraField = "";  // the central directory's
};

// The trailing "/" and the S_IFDIR mode both mark the entry as a folder.
StoredEntry folderEntry(const std::string& name) { return {name, "", S_IFDIR | 0755}; }

// Writes a zip archive as a zip tool on the entries' hosts would, with
// minizip's writing side.
void writeArchive(const std::string& path, const std::vector<StoredEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const StoredEntry& entry : entries) {
    zip_fileinfo info{};
    // The Unix mode goes in the upper 16 bits of the external attributes, so a non-Unix entry such
    // as "dos.txt" carries no mode at all.
    info.external_fa = entry.madeBy == kMadeOnUnix ? static_cast<uLong>(entry.unixMode) << 16 : 0x20;
    // It passes raw=0 with -MAX_WBITS so that minizip deflates the data itself, or stores it when
    // the method is 0. entry.madeBy and entry.flags become the header's "version made by" and its
    // general purpose bits.
    ASSERT_EQ(zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, entry.extraField.data(),
                                      static_cast<uInt>(entry.extraField.size()), nullptr, entry.method,
                                      Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                      nullptr, 0, entry.madeBy, entry.flags, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, entry.data.data(), entry.data.size()), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// Writes an archive of one deflated entry whose headers declare
// `declaredSize` bytes, whatever `content` holds: a liar.
void writeLyingArchive(const std::string& path, const std::string& name, const std::string& content,
                       uint64_t declaredSize) {
  // Adding 64 bytes of slack to compressBound lets a single Z_FINISH call finish the stream, which
  // the assertion below relies on.
  std::string deflated(compressBound(content.size()) + 64, '\0');
  z_stream stream{};
  // A negative window size writes raw deflate with no zlib header, which is the form zip entries
  // hold.
  ASSERT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
  stream.avail_out = static_cast<uInt>(deflated.size());
  ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  deflated.resize(stream.total_out);
  deflateEnd(&stream);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));

  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  zip_fileinfo info{};
  info.external_fa = static_cast<uLong>(S_IFREG | 0644) << 16;
  // raw=1 makes minizip write the pre-deflated bytes as given. zip64 is turned on only when
  // declaredSize exceeds 32 bits; the 1 << 40 case needs it.
  ASSERT_EQ(zipOpenNewFileInZip2_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_BEST_COMPRESSION, 1, declaredSize > 0xffffffffu),
            ZIP_OK);
  ASSERT_EQ(zipWriteInFileInZip(zip, deflated.data(), static_cast<unsigned>(deflated.size())), ZIP_OK);
  // The CRC is that of the real content, but the uncompressed size written is declaredSize. That
  // way only the size lies.
  ASSERT_EQ(zipCloseFileInZipRaw64(zip, declaredSize, crc), ZIP_OK);
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A fixed-seed linear congruential generator gives the same varied bytes on every run. Each byte
// is the top byte of the state.
std::string binaryContent(size_t length) {
  std::string data(length, '\0');
  uint32_t state = 12345;
  for (char& c : data) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 24);
  }
  return data;
}

class ZipArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, which is why pattern.data() must be a writable buffer.
    std::string pattern = (fs::temp_directory_path() / "ziptest.XXXXXX").string();
    root = mkdtemp(pattern.data());
    archive = root / "bundle_decrypt";
    target = root / "cache";
  }
  void TearDown() override { fs::remove_all(root); }

  // Everything under the target folder, as relative paths.
  std::vector<std::string> extracted() const {
    std::vector<std::string> paths;
    if (!fs::exists(target)) return paths;
    // The listing includes every intermediate folder, so the expected lists below name
    // "assets/deep/a" and similar paths. Sorting makes the comparison independent of the order in
    // which the directory is read.
    for (const auto& item : fs::recursive_directory_iterator(target)) {
      paths.push_back(fs::relative(item.path(), target).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  fs::path root;
  fs::path archive;
  fs::path target;
};

TEST_F(ZipArchiveTest, ExtractsNestedFoldersAndReplacesExistingFiles) {
  // The fifth field sets method 0 for big.bin, so it is stored rather than deflated.
  const std::string big = binaryContent(300 * 1024);  // several read buffers
  writeArchive(archive, {
                            {"main.jsbundle", "new bundle"},
                            folderEntry("assets/"),
                            {"assets/img/logo.png", std::string("\x89PNG\0\0data", 10)},
                            {"assets/deep/a/b/c.txt", "deep"},
                            {"assets/big.bin", big, S_IFREG | 0644, 0},
                            {"tool.sh", "#!/bin/sh\n", S_IFREG | 0755},
                        });
  // The old file is longer than the new content, so a result of exactly "new bundle" shows the
  // file was replaced whole, not overwritten in part.
  writeFile(target / "main.jsbundle", "old bundle that was longer");
  writeFile(target / "assets/keep.txt", "stays");

  ZipArchive zip;
  ASSERT_TRUE(zip.open(archive));
  EXPECT_TRUE(zip.extractAll(target, true));
  zip.close();

  EXPECT_EQ(readFile(target / "main.jsbundle"), "new bundle");
  EXPECT_EQ(readFile(target / "assets/img/logo.png"), std::string("\x89PNG\0\0data", 10));
  EXPECT_EQ(readFile(target / "assets/deep/a/b/c.txt"), "deep");
  EXPECT_EQ(readFile(target / "assets/big.bin"), big);
  EXPECT_EQ(readFile(target / "assets/keep.txt"), "stays");
  // No temporary file is left behind.
  EXPECT_EQ(extracted(), (std::vector<std::string>{
                             "assets", "assets/big.bin", "assets/deep", "assets/deep/a",
                             "assets/deep/a/b", "assets/deep/a/b/c.txt", "assets/img",
                             "assets/img/logo.png", "assets/keep.txt", "main.jsbundle",
                             "tool.sh"}));
}

// Whatever the archive records and whatever the umask, what it unpacks is
// its user's alone; folders that were already there keep their modes.
TEST_F(ZipArchiveTest, ExtractedFilesAndFoldersArePrivate) {
  writeArchive(archive, {
                            folderEntry("assets/"),
                            {"assets/open.png", "x", S_IFREG | 0666},
                            {"assets/run.sh", "#!/bin/sh\n", S_IFREG | 0777},
                            {"assets/deep/a.txt", "a", S_IFREG | 0644},
                            {"dos.txt", "d", 0, Z_DEFLATED, kMadeOnFat},
                        });
  fs::create_directories(target);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // With umask 0, any narrowing of the modes must come from ZipArchive. The old umask is restored
  // before the assertion, so a failure cannot leave it changed.
  const mode_t previous = umask(0);
  ZipArchive zip;
  ASSERT_TRUE(zip.open(archive));
  const bool extracted = zip.extractAll(target, true);
  umask(previous);
  ASSERT_TRUE(extracted);
  for (const char* file : {"assets/open.png", "assets/run.sh", "assets/deep/a.txt", "dos.txt"}) {
    SCOPED_TRACE(file);
    // Each file ends up 0600, whatever the archive recorded: 0666, 0777, or no Unix mode at all
    // for "dos.txt".
    EXPECT_EQ(fs::status(target / file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  for (const char* folder : {"assets", "assets/deep"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(fs::status(target / folder).permissions(), fs::perms::owner_all);
  }
  // The 0750 target folder, which existed before the extraction, keeps its mode.
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The Unicode Path extra field: version 1, the CRC-32 of the stored name,
// the UTF-8 name.
std::string unicodePathField(const std::string& stored, const std::string& utf8) {
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size()));
  const size_t size = 5 + utf8.size();
  // The tag 0x7075 is written low byte first, followed by the two-byte record size and version 1.
  std::string field = {'\x75', '\x70', static_cast<char>(size & 0xff), static_cast<char>(size >> 8), '\x01'};
  for (int i = 0; i < 4; ++i) field += static_cast<char>((crc >> (8 * i)) & 0xff);
  return field + utf8;
}

TEST_F(ZipArchiveTest, NamesAreReadAsTheirHostsWroteThem) {
  struct Case {
    const char* what;
    StoredEntry entry;
    std::string path;  // where it lands
  };
  // In the "stale" case the CRC belongs to "renamed.png", so the field is ignored and the stored
  // bytes are read as CP437. In the "CP437 from Unix" case, the Unix name is not valid UTF-8, so
  // it falls back to CP437.
  const Case cases[] = {
      {"CP437 from a FAT host", {"assets\\caf\x82.png", "x", 0, Z_DEFLATED, kMadeOnFat}, "assets/caf\xc3\xa9.png"},
      {"CP437 box drawing", {"assets/\xc9\xcd\xbb.png", "x", 0, Z_DEFLATED, kMadeOnFat},
       "assets/\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97.png"},
      {"CP437 from Unix, not valid UTF-8", {"assets/caf\x82.png", "x"}, "assets/caf\xc3\xa9.png"},
      {"UTF-8 from Unix, unflagged", {"assets/caf\xc3\xa9.png", "x"}, "assets/caf\xc3\xa9.png"},
      {"UTF-8 from a FAT host, flagged", {"assets\\caf\xc3\xa9.png", "x", 0, Z_DEFLATED, kMadeOnFat, kUtf8Flag},
       "assets/caf\xc3\xa9.png"},
      {"Unicode path field",
       {"assets/na\x8bve.png", "x", 0, Z_DEFLATED, kMadeOnFat, 0,
        unicodePathField("assets/na\x8bve.png", "assets/na\xc3\xafve-\xe2\x82\xac.png")},
       "assets/na\xc3\xafve-\xe2\x82\xac.png"},
      {"stale Unicode path field",
       {"assets/na\x8bve.png", "x", 0, Z_DEFLATED, kMadeOnFat, 0, unicodePathField("renamed.png", "other.png")},
       "assets/na\xc3\xafve.png"},
      {"NTFS separators", {"assets\\img\\x.png", "x", 0, Z_DEFLATED, kMadeOnNtfs}, "assets/img/x.png"},
      {"NTFS separators, Info-ZIP's host number", {"assets\\img\\x.png", "x", 0, Z_DEFLATED, kMadeOnNtfsByInfoZip},
       "assets/img/x.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case begins with no target and no archive, so the file from one case cannot satisfy the
    // check of the next.
    fs::remove_all(target);
    fs::remove(archive);
    writeArchive(archive, {c.entry});
    ZipArchive zip;
    ASSERT_TRUE(zip.open(archive));
    EXPECT_TRUE(zip.extractAll(target, true));
    EXPECT_EQ(readFile(target / c.path), "x");
    // After sorting, the file's path comes last, because it has the folder path as a prefix.
    EXPECT_EQ(extracted().back(), c.path);
  }
}

TEST_F(ZipArchiveTest, WithoutOverwriteExistingFilesStay) {
  writeArchive(archive, {{"main.jsbundle", "new"}, {"assets/a.txt", "a"}});
  writeFile(target / "main.jsbundle", "old");
  ZipArchive zip;
  ASSERT_TRUE(zip.open(archive));
  EXPECT_TRUE(zip.extractAll(target, false));
  EXPECT_EQ(readFile(target / "main.jsbundle"), "old");
  EXPECT_EQ(readFile(target / "assets/a.txt"), "a");
}

// A name stored twice: the second entry replaces the file the first one
// made, or leaves it without overwrite.
TEST_F(ZipArchiveTest, NameStoredTwiceIsReplacedOnlyWithOverwrite) {
  // Both entries carry the same stored name. The loop checks that a single file results either
  // way.
  writeArchive(archive, {{"assets/a.txt", "first"}, {"assets/a.txt", "second"}});
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "keep");
    fs::remove_all(target);
    ZipArchive zip;
    ASSERT_TRUE(zip.open(archive));
    EXPECT_TRUE(zip.extractAll(target, overwrite));
    EXPECT_EQ(readFile(target / "assets/a.txt"), overwrite ? "second" : "first");
    EXPECT_EQ(extracted(), (std::vector<std::string>{"assets", "assets/a.txt"}));
  }
}

TEST_F(ZipArchiveTest, ListsEntriesWithTheirKinds) {
  writeArchive(archive, {
                            folderEntry("assets/"),
                            {"assets/a.txt", "abc"},
                            {"link", "/etc/passwd", S_IFLNK | 0777},
                        });
  ZipArchive zip;
  ASSERT_TRUE(zip.open(archive));
  auto entries = zip.entries();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "assets/");
  EXPECT_TRUE((*entries)[0].isDirectory);
  EXPECT_EQ((*entries)[1].name, "assets/a.txt");
  EXPECT_FALSE((*entries)[1].isDirectory);
  EXPECT_FALSE((*entries)[1].isSymlink);
  // size is the uncompressed length, the three bytes of "abc".
  EXPECT_EQ((*entries)[1].size, 3u);
  EXPECT_TRUE((*entries)[2].isSymlink);
}

struct UnsafeCase {
  const char* what;
  StoredEntry entry;
  const char* reason;
  // This is the decoded path, with "/" in place of "\", or the name with bytes that are not valid
  // UTF-8 written out as text escapes.
  std::string shown = "";  // the name in the log line, when not the stored one
};

TEST_F(ZipArchiveTest, RefusesUnsafeArchivesWithoutWritingAnything) {
  const UnsafeCase cases[] = {
      {"parent folder", {"../evil", "x"}, "has a \"..\" component"},
      {"parent inside the path", {"assets/../../evil", "x"}, "has a \"..\" component"},
      {"backslash parent", {"assets\\..\\..\\evil", "x", 0, Z_DEFLATED, kMadeOnFat}, "has a \"..\" component",
       "assets/../../evil"},
      {"backslash absolute", {"\\evil", "x", 0, Z_DEFLATED, kMadeOnNtfs}, "has an absolute path", "/evil"},
      {"absolute", {(fs::temp_directory_path() / "abs-evil").string(), "x"},
       "has an absolute path"},
      {"symbolic link", {"assets/link", "/etc/passwd", S_IFLNK | 0777}, "is a symbolic link"},
      {"backslash from a Unix host", {"assets\\x.png", "x"},
       "has a \"\\\" in its name but was not made on a FAT or NTFS host"},
      {"flagged UTF-8 that is not", {"assets/caf\x82.png", "x", S_IFREG | 0644, Z_DEFLATED, kMadeOnUnix, kUtf8Flag},
       "has a name flagged as UTF-8 that is not valid UTF-8", "assets/caf\\x82.png"},
      {"overlong UTF-8", {"assets/\xc0\xaf.png", "x", S_IFREG | 0644, Z_DEFLATED, kMadeOnUnix, kUtf8Flag},
       "has a name flagged as UTF-8 that is not valid UTF-8", "assets/\\xc0\\xaf.png"},
  };
  for (const UnsafeCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target);
    // A sound entry comes first, so each case also checks that the whole archive is refused before
    // that entry is written.
    writeArchive(archive, {{"main.jsbundle", "bundle"}, c.entry});
    testsupport::LogCapture log;
    ZipArchive zip;
    ASSERT_TRUE(zip.open(archive));
    EXPECT_FALSE(zip.extractAll(target, true));
    const std::string shown = c.shown.empty() ? c.entry.name : c.shown;
    EXPECT_TRUE(log.contains(std::string("refused: entry \"") + shown + "\" " + c.reason))
        << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_EQ(extracted(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(root / "evil"));
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "abs-evil"));
    fs::remove(archive);
  }
}

TEST_F(ZipArchiveTest, FilesThatAreNotArchivesDoNotOpen) {
  // Half of a good archive loses the end of its central directory, so it must fail to open just as
  // text and an empty file do.
  const std::string good = [&] {
    writeArchive(archive, {{"main.jsbundle", binaryContent(4096)}});
    return readFile(archive);
  }();
  const std::pair<const char*, std::string> cases[] = {
      {"text", "this is not a zip archive"},
      {"empty", ""},
      {"cut in half", good.substr(0, good.size() / 2)},
  };
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    writeFile(archive, content);
    testsupport::LogCapture log;
    ZipArchive zip;
    EXPECT_FALSE(zip.open(archive));
    EXPECT_FALSE(zip.isOpen());
    EXPECT_TRUE(log.contains("could not be opened"));
    // extractAll on an archive that did not open returns false.
    EXPECT_FALSE(zip.extractAll(target, true));
  }
  ZipArchive zip;
  EXPECT_FALSE(zip.open(root / "missing.zip"));
}

// Damages the data of the archive's first entry in place.
void damageFirstEntry(const fs::path& archive, size_t at, size_t length) {
  std::string bytes = readFile(archive);
  // The local header's name length sits at offsets 26-27 and its extra length at 28-29. The data
  // starts after the 30-byte fixed header plus both of those lengths.
  size_t nameLength = static_cast<uint8_t>(bytes[26]) | static_cast<uint8_t>(bytes[27]) << 8;
  size_t extraLength = static_cast<uint8_t>(bytes[28]) | static_cast<uint8_t>(bytes[29]) << 8;
  size_t data = 30 + nameLength + extraLength;
  // XOR with a nonzero mask changes each byte in the range.
  for (size_t i = 0; i < length; ++i) bytes[data + at + i] ^= 0x5a;
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(ZipArchiveTest, DamagedEntriesFailAndLeaveNoPartialFile) {
  const std::string content = binaryContent(200 * 1024);
  const struct {
    const char* what;
    int method;
    const char* logged;
  } cases[] = {
      {"stored entry: CRC mismatch", 0, "CRC error"},
      {"deflated entry: broken stream", Z_DEFLATED, "is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target);
    writeArchive(archive, {{"main.jsbundle", content, S_IFREG | 0644, c.method}});
    damageFirstEntry(archive, 1000, 64);
    // The old file must survive a failed replacement.
    writeFile(target / "main.jsbundle", "old");
    testsupport::LogCapture log;
    ZipArchive zip;
    ASSERT_TRUE(zip.open(archive));
    EXPECT_FALSE(zip.extractAll(target, true));
    EXPECT_TRUE(log.contains(c.logged)) << (log.lines().empty() ? "" : log.lines().back());
    // The old file is untouched and no temporary file stays.
    EXPECT_EQ(readFile(target / "main.jsbundle"), "old");
    EXPECT_EQ(extracted(), std::vector<std::string>{"main.jsbundle"});
  }
}

TEST_F(ZipArchiveTest, AFileWhereAFolderIsNeededFails) {
  writeArchive(archive, {{"assets/a.txt", "a"}});
  writeFile(target / "assets", "a file, not a folder");
  ZipArchive zip;
  ASSERT_TRUE(zip.open(archive));
  EXPECT_FALSE(zip.extractAll(target, true));
}

TEST_F(ZipArchiveTest, ArchivesBeyondTheLimitsAreRefusedBeforeAnythingIsWritten) {
  std::string deepPath = "assets/";
  while (deepPath.size() <= PATH_MAX) deepPath += "deep-folder/";
  std::vector<StoredEntry> sixEntries;
  for (int i = 0; i < 6; ++i) sixEntries.push_back({"assets/" + std::to_string(i), "x"});
  ZipArchive::Limits fiveEntries;
  fiveEntries.maxEntries = 5;
  ZipArchive::Limits oneMiB;
  oneMiB.maxTotalBytes = 1 << 20;
  ZipArchive::Limits oneGiB;
  oneGiB.maxTotalBytes = 1 << 30;
  ZipArchive::Limits keepsTooMuchFree;
  // 2^62 bytes is more free space than any device has, so the free-space limit always refuses.
  keepsTooMuchFree.minFreeBytes = uint64_t(1) << 62;

  struct Case {
    const char* what;
    // An empty list selects the lying archive instead of writeArchive.
    std::vector<StoredEntry> entries;  // empty: a lying archive
    ZipArchive::Limits limits;
    std::string logged;
  };
  const Case cases[] = {
      {"name component over 255 bytes", {{"main.jsbundle", "b"}, {"assets/" + std::string(256, 'n'), "x"}}, {},
       "longer than 255 bytes"},
      {"path over PATH_MAX", {{"main.jsbundle", "b"}, {deepPath + "x", "x"}}, {}, "has a path longer than"},
      {"too many entries", sixEntries, fiveEntries, "refused: 6 entries, more than 5"},
      {"expands beyond the limit", {{"main.jsbundle", "b"}, {"assets/zeros", std::string(2 << 20, '\0')}}, oneMiB,
       "refused: it expands to more than 1048576 bytes"},
      {"declares more than the limit", {}, oneGiB, "refused: it expands to more than"},
      {"would leave too little free", {{"main.jsbundle", "b"}}, keepsTooMuchFree, "bytes free in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target);
    fs::remove(archive);
    if (c.entries.empty()) {
      // The archive declares 1 << 40 bytes for five real ones, so the check must go by the
      // declared size, not the real one.
      writeLyingArchive(archive, "main.jsbundle", "small", uint64_t(1) << 40);
    } else {
      writeArchive(archive, c.entries);
    }
    testsupport::LogCapture log;
    ZipArchive zip;
    ASSERT_TRUE(zip.open(archive));
    EXPECT_FALSE(zip.extractAll(target, true, c.limits));
    EXPECT_TRUE(log.contains(c.logged)) << (log.lines().empty() ? "" : log.lines().back());
    // Not even the target folder is created when an archive is refused.
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(ZipArchiveTest, NamesUpToTheFileSystemsLimitsExtract) {
  // A 255-byte component is the largest allowed; the 256-byte one above is refused.
  const std::string longest = "assets/" + std::string(255, 'n');
  writeArchive(archive, {{longest, "x"}});
  ZipArchive zip;
  ASSERT_TRUE(zip.open(archive));
  EXPECT_TRUE(zip.extractAll(target, true));
  EXPECT_EQ(readFile(target / longest), "x");
  EXPECT_EQ(extracted(), (std::vector<std::string>{"assets", longest}));
}

// An entry that holds more than it declares gives no more than declared,
// and fails whole.
TEST_F(ZipArchiveTest, EntryHoldingMoreThanItDeclaresFailsAndLeavesNothing) {
  // 4 MiB of 'z' deflated, while the headers declare only 100 bytes.
  writeLyingArchive(archive, "main.jsbundle", std::string(4 << 20, 'z'), 100);
  testsupport::LogCapture log;
  ZipArchive zip;
  ASSERT_TRUE(zip.open(archive));
  EXPECT_FALSE(zip.extractAll(target, true));
  EXPECT_TRUE(log.contains("entry \"main.jsbundle\" is damaged")) << (log.lines().empty() ? "" : log.lines().back());
  EXPECT_EQ(extracted(), std::vector<std::string>{});
}

}  // namespace
