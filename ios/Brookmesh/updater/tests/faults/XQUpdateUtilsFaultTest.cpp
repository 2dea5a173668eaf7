// The updater when one file-system call fails: the update ends as a failed
// download (code 5) or unpacking (code 8) with one line naming the path and
// the error, nothing waits, and the version file stays the one of the
// bundle in use.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "../XQUpdateUtilsUpdateFixture.h"
#include "FileFaults.h"
#include "foundation/Container.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TmpfsMount.h"

using platform::Value;
using updatetest::Codes;
using updatetest::readFile;
using updatetest::XQUpdateUtilsUpdateTest;

namespace {

class XQUpdateUtilsFaultTest : public XQUpdateUtilsUpdateTest {};

TEST_F(XQUpdateUtilsFaultTest, FailedWriteOrFlushOfTheUnpackingEndsWithEight) {
  struct Case {
    const char* name;
    void (*arm)();
    std::string logged;
  };
  const Case cases[] = {
      {"the version file's temporary file", [] { faults::failTemporaryFiles("/.version.tmp-", ENOSPC); },
       std::string("cannot create ") + "PATH/.version.tmp-XXXXXX: " + std::strerror(ENOSPC)},
      {"the flush of the unpacked files", [] { faults::failFileSystemSyncs(EIO); },
       std::string("cannot flush the file system of PATH: ") + std::strerror(EIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installBundleInUse();
    offerUpdate(bundleArchive());
    testsupport::LogCapture log;
    faults::Armed armed;
    c.arm();
    EXPECT_EQ(runCheck(), (Codes{1, 2, 3, 4, 8}));
    faults::clear();
    std::string logged = c.logged;
    logged.replace(logged.find("PATH"), 4, cacheItem(".unpacking"));
    EXPECT_EQ(log.count(logged), 1) << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_EQ(log.count("unzip file failed:"), 1);
    expectBundleInUseUntouched();
  }
}

// A disk that fills during the download although it looked roomy enough
// (another writer took the space): the first failed write ends the
// transfer with 5 and one log line naming the file and the error.
TEST_F(XQUpdateUtilsFaultTest, FullDiskEndsTheDownloadWithFiveAndOneLogLine) {
  testsupport::TmpfsMount disk(platform::Container::cachesPath(), "256k");
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  faults::Armed armed;
  faults::reportFreeBytes(uint64_t(1) << 40);
  installBundleInUse();
  // Incompressible: the raw and the decrypted copy need twice the disk.
  std::string noise(200 * 1024, '\0');
  uint32_t state = 1;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
  const Value data = offerUpdate(makeArchive({{"main.jsbundle", noise}}));
  testsupport::LogCapture log;
  EXPECT_EQ(runCheck(), (Codes{1, 2, 3, 5}));
  expectCodesOnTheirThreads();
  EXPECT_EQ(log.count("write file failed:"), 1);
  EXPECT_EQ(log.count("write file failed:" + cache_ + "/" + data["fileMd5"].text() + "_"), 1);
  EXPECT_TRUE(log.contains(std::strerror(ENOSPC)));
  expectBundleInUseUntouched();
}

// A flush that fails while a bundle is applied: the bundle in use stays, the
// new one still waits, and the next launch finishes the work.
TEST_F(XQUpdateUtilsFaultTest, FailedFlushOfTheTransferKeepsTheBundleWaiting) {
  installBundleInUse();
  offerUpdate(bundleArchive());
  ASSERT_EQ(runCheck(), (Codes{1, 2, 3, 4, 9}));
  {
    testsupport::LogCapture log;
    faults::Armed armed;
    faults::failFileSystemSyncs(EIO);
    EXPECT_EQ(updater_.transfer(), std::nullopt);
    EXPECT_EQ(log.count("merge assets failed:" + cacheItem("main.jsbundle.assets")), 1);
    EXPECT_TRUE(log.contains(std::strerror(EIO)));
  }
  EXPECT_EQ(readFile(cacheItem("index.ios.bundle")), "bundle in use");
  EXPECT_TRUE(XQUpdateUtils::needToUpgrade());
  EXPECT_EQ(updater_.transfer(), cacheItem("index.ios.bundle"));
  EXPECT_EQ(readFile(cacheItem("index.ios.bundle")), "console.log('v2');");
  EXPECT_EQ(readFile(cacheItem("assets/img/new.png")), "new image");
}

}  // namespace
