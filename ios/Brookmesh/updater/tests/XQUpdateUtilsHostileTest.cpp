// The updater against a server that serves what it likes: hostile archives
// and oversized downloads through the real download path, a disk nearly
// full, leftovers of killed updates, and stopLoading() from inside the
// delegate. None of it may end the process, fill the disk, leave
// files behind, record the version or touch the bundle in use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>

#include "XQUpdateUtilsUpdateFixture.h"
#include "foundation/DispatchQueue.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TmpfsMount.h"

namespace fs = std::filesystem;
using platform::Value;
using updatetest::Codes;
using updatetest::encryptArchive;
using updatetest::md5Hex;
using updatetest::writeFile;
using updatetest::XQUpdateUtilsUpdateTest;
using testsupport::TmpfsMount;
using updatetest::ZipEntry;

namespace {

constexpr double kTimeout = updatetest::kTimeout;

std::string randomBytes(size_t length, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class XQUpdateUtilsHostileTest : public XQUpdateUtilsUpdateTest {
 protected:
  // Waits until the update has sent `code` and is idle.
  void waitForCodeAndIdle(int code) {
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return delegate_.has(code) && !updater_.isLoading(); }, kTimeout));
  }
};

TEST_F(XQUpdateUtilsHostileTest, HostileDownloadsEndWithoutHarm) {
  using updatetest::kMaxDownloadBytes;
  using updatetest::kMaxEntries;
  using updatetest::kMaxUnpackedBytes;
  std::string deepPath = "assets/";
  while (deepPath.size() <= PATH_MAX) deepPath += "deep-folder/";
  std::vector<ZipEntry> manyEntries = {{"main.jsbundle", "bundle"}};
  for (uint64_t i = 0; i < kMaxEntries; ++i) manyEntries.push_back({"assets/" + std::to_string(i) + ".png", "x"});
  const std::string oversized = randomBytes(kMaxDownloadBytes + 16);

  struct Case {
    const char* name;
    std::string served;  // the bytes on the wire
    bool chunked;
    Codes codes;
    const char* logged;
  };
  const Case cases[] = {
      {"entry name component over 255 bytes",
       encryptArchive(makeArchive({{"main.jsbundle", "bundle"}, {"assets/" + std::string(300, 'n') + ".png", "x"}}),
                      "k3y-0815"),
       false, Codes{1, 2, 3, 4, 8}, "longer than 255 bytes"},
      {"entry path over PATH_MAX",
       encryptArchive(makeArchive({{"main.jsbundle", "bundle"}, {deepPath + "x.png", "x"}}), "k3y-0815"), false,
       Codes{1, 2, 3, 4, 8}, "has a path longer than"},
      {"zip bomb",
       encryptArchive(
           makeArchive({{"main.jsbundle", "bundle"}, {"assets/zeros.bin", std::string(2 * kMaxUnpackedBytes, '\0')}}),
           "k3y-0815"),
       false, Codes{1, 2, 3, 4, 8}, "expands to more than"},
      {"too many entries", encryptArchive(makeArchive(manyEntries), "k3y-0815"), false, Codes{1, 2, 3, 4, 8},
       "entries, more than"},
      {"download over the limit, announced", oversized, false, Codes{1, 2, 3, 5}, "download too large"},
      {"download over the limit, chunked", oversized, true, Codes{1, 2, 3, 5}, "download too large"},
      {"no main.jsbundle", encryptArchive(makeArchive({{"assets/a.png", "a"}}), "k3y-0815"), false,
       Codes{1, 2, 3, 4, 8}, "no main.jsbundle file"},
      {"main.jsbundle a folder",
       encryptArchive(makeArchive({{"main.jsbundle/index.js", "bundle"}, {"assets/a.png", "a"}}), "k3y-0815"), false,
       Codes{1, 2, 3, 4, 8}, "no main.jsbundle file"},
      {"main.jsbundle nested only", encryptArchive(makeArchive({{"dist/main.jsbundle", "bundle"}}), "k3y-0815"), false,
       Codes{1, 2, 3, 4, 8}, "no main.jsbundle file"},
      // minizip does not open an archive without entries.
      {"empty archive", encryptArchive(makeArchive({}), "k3y-0815"), false, Codes{1, 2, 3, 4, 8},
       "unzip open file failed:"},
  };
  ASSERT_LT(cases[2].served.size(), kMaxDownloadBytes);  // the bomb is small on the wire
  installBundleInUse();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    offerDownload(c.served, c.chunked ? chunkedBundleUrl() : bundleUrl());
    testsupport::LogCapture log;
    EXPECT_EQ(runCheck(), c.codes);
    expectCodesOnTheirThreads();
    EXPECT_EQ(log.count(c.logged), 1) << (log.lines().empty() ? "" : log.lines().back());
    expectBundleInUseUntouched();
  }
}

// stopLoading() called by the delegate from inside each code before the
// transfer ends: nothing more of that update arrives, nothing of it is
// applied or left behind, and the next check runs on its own.
TEST_F(XQUpdateUtilsHostileTest, StopLoadingFromInsideEachCodeEndsTheUpdate) {
  for (int stopAt : {1, 2, 3, 4}) {
    SCOPED_TRACE("stopped in code " + std::to_string(stopAt));
    installBundleInUse();
    offerUpdate(bundleArchive());
    delegate_.clear();
    delegate_.onCode = [&](int code) {
      if (code == stopAt) updater_.stopLoading();
    };
    updater_.checkUpdate();
    waitForCodeAndIdle(stopAt);
    delegate_.onCode = nullptr;
    expectBundleInUseUntouched();

    // A fresh check whose answer says no update: its two codes follow the
    // stopped update's, and a late code of the stopped one would show
    // among them.
    answer(R"({"data":{"isUpdate":false}})");
    updater_.checkUpdate();
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return delegate_.has(0); }, kTimeout));
    platform::RunLoop::main().runPending();
    Codes expected;
    for (int code = 1; code <= stopAt; ++code) expected.push_back(code);
    expected.insert(expected.end(), {1, 0});
    EXPECT_EQ(delegate_.codes(), expected);
    expectBundleInUseUntouched();
  }
}

// A delegate that waits for the main thread while the main thread stops the
// update: the delegate runs without the updater's lock, so neither waits on
// the other.
TEST_F(XQUpdateUtilsHostileTest, DelegateMayWaitForTheMainThreadThatStopsTheUpdate) {
  offerUpdate(bundleArchive());
  delegate_.onCode = [&](int code) {
    if (code == 2) platform::DispatchQueue::main().sync([&] { updater_.stopLoading(); });
  };
  updater_.checkUpdate();
  waitForCodeAndIdle(2);
  delegate_.onCode = nullptr;
  answer(R"({"data":{"isUpdate":false}})");
  updater_.checkUpdate();
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return delegate_.has(0); }, kTimeout));
  platform::RunLoop::main().runPending();
  EXPECT_EQ(delegate_.codes(), (Codes{1, 2, 1, 0}));
}

TEST_F(XQUpdateUtilsHostileTest, EachCheckSweepsWhatKilledUpdatesLeft) {
  struct Case {
    const char* name;
    bool bundleWaits;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"no bundle waits", false, {"assets", "index.ios.bundle", "version"}},
      {"a bundle waits", true, {"assets", "index.ios.bundle", "main.jsbundle", "main.jsbundle.assets", "version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installBundleInUse();
    const std::string digest = md5Hex("killed");
    writeFile(cacheItem(digest + "_crypt"), randomBytes(4096));
    writeFile(cacheItem(digest + "_decrypt"), randomBytes(4096));
    fs::create_directories(cacheItem(".unpacking/assets"));
    writeFile(cacheItem(".unpacking/main.jsbundle"), "half");
    fs::create_directories(cacheItem("assets.tmp-4242-0/images"));
    writeFile(cacheItem(".version.tmp-Ab12Cd"), "{");
    fs::create_directories(cacheItem("main.jsbundle.assets"));
    writeFile(cacheItem("main.jsbundle.assets/new.png"), "new");
    if (c.bundleWaits) writeFile(cacheItem("main.jsbundle"), "waiting bundle");

    EXPECT_EQ(runCheck(), (Codes{1, 0}));
    EXPECT_EQ(cacheEntries(), c.kept);
  }
}

// The download leaves 64 MiB free on the cache's file system with both its
// copies written: one whose announced length would eat into that is refused
// before its first byte, one without a length as soon as it would. The
// disk is a tmpfs of 72 MiB, where a 16 MiB download would be written whole
// before the unpacking looked at the free space.
TEST_F(XQUpdateUtilsHostileTest, DownloadThatWouldLeaveTooLittleFreeSpaceIsRefused) {
  constexpr uint64_t kMiB = 1 << 20;
  platform::Settings::set("maxBundleDownloadBytes", Value(static_cast<int64_t>(64 * kMiB)));
  struct Case {
    const char* name;
    std::string served;
    bool chunked;
    Codes codes;
    const char* logged;
  };
  const Case cases[] = {
      {"16 MiB announced", randomBytes(16 * kMiB), false, Codes{1, 2, 3, 5},
       "download refused:16777216 bytes announced would leave less than 67108864 bytes free in "},
      {"16 MiB without a length", randomBytes(16 * kMiB), true, Codes{1, 2, 3, 5},
       "bytes received would leave less than 67108864 bytes free in "},
      {"an archive of 2 MiB that fits",
       encryptArchive(makeArchive({{"main.jsbundle", randomBytes(2 * kMiB)}}), "k3y-0815"), false,
       Codes{1, 2, 3, 4, 9}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmpfsMount disk(platform::Container::cachesPath(), "72m");
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    installBundleInUse();
    offerDownload(c.served, c.chunked ? chunkedBundleUrl() : bundleUrl());
    testsupport::LogCapture log;
    EXPECT_EQ(runCheck(), c.codes);
    if (!c.logged) {
      EXPECT_TRUE(XQUpdateUtils::needToUpgrade());
      continue;
    }
    EXPECT_EQ(log.count(c.logged), 1) << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_EQ(log.count("download refused:"), 1);
    // Stopped long before its end: the line says how far it came.
    for (const std::string& line : log.lines()) {
      const size_t at = line.find("download refused:");
      if (c.chunked && at != std::string::npos) {
        EXPECT_LT(std::stoull(line.substr(at + 17)), 16 * kMiB) << line;
      }
    }
    expectBundleInUseUntouched();
  }
}

// The unpacking leaves 64 MiB free on the cache's file system: an archive
// that would eat into that is refused before anything is written.
TEST_F(XQUpdateUtilsHostileTest, ArchiveThatWouldLeaveTooLittleFreeSpaceIsRefused) {
  struct Case {
    const char* diskSize;
    Codes codes;
  };
  const Case cases[] = {{"70m", Codes{1, 2, 3, 4, 8}}, {"80m", Codes{1, 2, 3, 4, 9}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diskSize);
    TmpfsMount disk(platform::Container::cachesPath(), c.diskSize);
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    installBundleInUse();
    offerUpdate(makeArchive({{"main.jsbundle", "bundle"}, {"assets/zeros.bin", std::string(6 << 20, '\0')}}));
    testsupport::LogCapture log;
    EXPECT_EQ(runCheck(), c.codes);
    if (c.codes.back() == 8) {
      EXPECT_TRUE(log.contains("bytes free in"));
      expectBundleInUseUntouched();
    } else {
      EXPECT_TRUE(XQUpdateUtils::needToUpgrade());
    }
  }
}

}  // namespace
