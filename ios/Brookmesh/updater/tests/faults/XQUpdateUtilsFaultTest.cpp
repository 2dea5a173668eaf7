// The updater when one file-system call fails: the update ends as a failed
// unpacking (code 8) with one line naming the path and the error, nothing
// waits, and the version file stays the one of the bundle in use.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "../XQUpdateUtilsUpdateFixture.h"
#include "FileFaults.h"
#include "testsupport/LogCapture.h"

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
