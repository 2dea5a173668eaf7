// The download's chunk work without a network: chunks cut anywhere, the
// final step and the digest, and the size limit, counted on the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <filesystem>

#include "XQUpdateUtilsTestSupport.h"
#include "crypto/Md5.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"
#include "updater/DownloadSink.h"

namespace {

using updatetest::encryptArchive;
using updatetest::md5Hex;
using updatetest::readFile;
using updatetest::upperCase;
using Outcome = DownloadSink::Outcome;

// Init key used both to encrypt the test archives and to derive the sink's key.
constexpr const char* kInitKey = "k3y-0815";
// Stands for no size limit: no total of these tests comes near it.
constexpr uint64_t kNoLimit = UINT64_MAX;

// One download into a temporary folder: the sink, its key, and the feeding.
class DownloadSinkTest : public ::testing::Test {
 protected:
  std::unique_ptr<DownloadSink> open(const std::string& digest, uint64_t maxBytes = kNoLimit) {
    return std::make_unique<DownloadSink>(root_.path(), digest, maxBytes);
  }

  // The MD5 digest (16 bytes) of kKeyPrefix followed by the init key, the key the tests hand to
  // startDecryption().
  static platform::Bytes key(const std::string& initKey = kInitKey) {
    return platform::Md5::digest(std::string(updatetest::kKeyPrefix) + initKey);
  }

  // Feeds `bytes` in chunks of the given sizes, then of 4000; true when no
  // chunk failed.
  static bool feed(DownloadSink& sink, const std::string& bytes, const std::vector<size_t>& sizes = {}) {
    size_t offset = 0;
    // The loop index advances even on a zero-size chunk, so sizes of 0 still move on to the next
    // entry.
    for (size_t i = 0; offset < bytes.size(); ++i) {
      // Each size is clipped to what remains. For example, {16, 16, 5} on 40 bytes feeds 16, 16,
      // 5, then the last 3.
      const size_t size = std::min(i < sizes.size() ? sizes[i] : 4000, bytes.size() - offset);
      const auto chunk = sink.receive(reinterpret_cast<const uint8_t*>(bytes.data()) + offset, size);
      if (chunk.failed || chunk.undecrypted) return false;
      offset += size;
    }
    return true;
  }

  static uint64_t sizeOn(int fd) {
    struct stat info {};
    // Size of the file behind the descriptor, whatever has since happened to its name.
    fstat(fd, &info);
    return static_cast<uint64_t>(info.st_size);
  }

  testsupport::TempDeviceRoot root_;
};

TEST_F(DownloadSinkTest, ChunksCutAnywhereDecryptToTheArchive) {
  std::string archive;
  // Numbers are appended until the archive passes 3000 bytes, then "tail" is added, so the final
  // block needs padding.
  for (int i = 0; archive.size() < 3000; ++i) archive += std::to_string(i * 7919) + ",";
  archive += "tail";  // not a multiple of 16
  const std::string encrypted = encryptArchive(archive, kInitKey);
  // Cuts that cross 16-byte block edges, chunks of 0 bytes, and the whole download in one chunk.
  const std::vector<std::vector<size_t>> cuts = {
      {1, 15, 17, 33}, {7, 7, 7, 7, 7}, {16, 16, 5}, {0, 3, 0, 1000}, {encrypted.size()}};
  for (const auto& sizes : cuts) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    auto sink = open(md5Hex(encrypted));
    ASSERT_TRUE(sink->startDecryption(key()));
    ASSERT_TRUE(feed(*sink, encrypted, sizes));
    EXPECT_EQ(sink->finish(md5Hex(encrypted)), Outcome::kVerified);
    EXPECT_EQ(readFile(sink->rawPath()), encrypted);
    EXPECT_EQ(readFile(sink->plainPath()), updatetest::padded(archive));
  }
}

TEST_F(DownloadSinkTest, FinishVerifiesTheDigestAndTheFinalStep) {
  const std::string encrypted = encryptArchive("an archive", kInitKey);
  struct Case {
    const char* name;
    std::string bytes;
    std::string expectedDigest;
    bool decrypts;
    Outcome outcome;
    const char* logged;
  };
  // With nothing received, the digest of empty input still verifies. An extra byte leaves a length
  // that is not whole blocks, so the final step fails.
  const Case cases[] = {
      {"verified", encrypted, md5Hex(encrypted), true, Outcome::kVerified, nullptr},
      {"digest in capitals", encrypted, upperCase(md5Hex(encrypted)), true, Outcome::kVerified, nullptr},
      {"other digest", encrypted, md5Hex("other"), true, Outcome::kFailed, nullptr},
      {"no cryptor was made", encrypted, md5Hex(encrypted), false, Outcome::kDecryptionFailed,
       "CCCryptorFinal failed:"},
      {"length not whole blocks", encrypted + "x", md5Hex(encrypted + "x"), true, Outcome::kDecryptionFailed,
       "CCCryptorFinal failed:"},
      {"nothing received", "", md5Hex(""), true, Outcome::kVerified, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log;
    // Each case opens its own sink under a digest of its name, separate from the digest that
    // finish() checks.
    auto sink = open(md5Hex(c.name));
    if (c.decrypts) {
      ASSERT_TRUE(sink->startDecryption(key()));
    }
    ASSERT_TRUE(feed(*sink, c.bytes));
    EXPECT_EQ(sink->finish(c.expectedDigest), c.outcome);
    if (c.logged) {
      EXPECT_EQ(log.count(c.logged), 1);
    }
  }
}

TEST_F(DownloadSinkTest, OpeningReplacesWhatIsThereWithEmptyFiles) {
  const std::string digest = md5Hex("old");
  // Plants a folder with contents and a non-empty file at names built from the digest, both
  // expected to be replaced.
  std::filesystem::create_directories(root_.path() + "/" + digest + "_crypt/inside");
  updatetest::writeFile(root_.path() + "/" + digest + "_decrypt", "old plain text");
  auto sink = open(digest);
  EXPECT_EQ(readFile(sink->rawPath()), "");
  EXPECT_EQ(readFile(sink->plainPath()), "");
}

// Every byte that reaches the disk is counted: an open descriptor still
// sees the raw file whatever happens to its name.
TEST_F(DownloadSinkTest, SizeLimitStopsWithoutWritingPastIt) {
  constexpr uint64_t kLimit = 1000;
  struct Case {
    const char* name;
    int64_t announced;             // Content-Length, -1 for none
    std::vector<uint64_t> chunks;  // sizes fed when the length is accepted
    bool accepted;
    uint64_t expectedOnDisk;
  };
  const Case cases[] = {
      {"announced over the limit", kLimit + 1, {}, false, 0},
      {"announced at the limit", kLimit, {kLimit}, true, kLimit},
      {"received over the limit", -1, {400, 400, 400}, true, 800},
      {"announced within, received over", 10, {kLimit - 10, 11}, true, kLimit - 10},
      {"exactly the limit, then one byte", 0, {kLimit, 1}, true, kLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log;
    auto sink = open(md5Hex(c.name), kLimit);
    const int fd = ::open(sink->rawPath().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sink->acceptsLength(c.announced), c.accepted);
    bool failed = false;
    uint64_t taken = 0;
    for (uint64_t size : c.chunks) {
      const platform::Bytes chunk(size, 0x5a);
      failed = sink->receive(chunk.data(), chunk.size()).failed;
      if (failed) break;
      taken += size;
    }
    // A chunk fails exactly when some chunk was not taken, and feeding stops at that failure.
    EXPECT_EQ(failed, taken < std::accumulate(c.chunks.begin(), c.chunks.end(), uint64_t(0)));
    EXPECT_EQ(sizeOn(fd), c.expectedOnDisk);
    // One log line when the announced length is refused or a chunk is refused, none otherwise.
    EXPECT_EQ(log.count("download too large:"), (!c.accepted || failed) ? 1 : 0);
    ::close(fd);
  }
}

TEST_F(DownloadSinkTest, KeyRefusedKeepsTheChunksRawAndFailsTheFinalStep) {
  const std::string encrypted = encryptArchive("an archive", kInitKey);
  testsupport::LogCapture log;
  auto sink = open(md5Hex(encrypted));
  // A 3-byte key is refused. The test expects the chunks to be fed without failing and written
  // raw, and the final step to report kDecryptionFailed.
  EXPECT_FALSE(sink->startDecryption(platform::Bytes(3, 1)));
  EXPECT_TRUE(log.contains("CCCryptorCreate failed:"));
  ASSERT_TRUE(feed(*sink, encrypted));
  EXPECT_EQ(sink->finish(md5Hex(encrypted)), Outcome::kDecryptionFailed);
  EXPECT_EQ(readFile(sink->rawPath()), encrypted);
}

// A file that cannot be made is logged once; every write to it then fails.
TEST_F(DownloadSinkTest, FileThatCannotBeMadeFailsTheFirstWrite) {
  testsupport::LogCapture log;
  // A folder that does not exist, so neither file can be created.
  DownloadSink sink(root_.path() + "/missing-folder", md5Hex("x"), kNoLimit);
  EXPECT_EQ(log.count("create download file failed:"), 1);
  EXPECT_EQ(log.count("create decrypt file failed:"), 1);
  const uint8_t byte = 1;
  // The first write fails, and the log names the raw path with "not open".
  EXPECT_TRUE(sink.receive(&byte, 1).failed);
  EXPECT_EQ(log.count("write file failed:" + sink.rawPath() + " err:not open"), 1);
}

}  // namespace
