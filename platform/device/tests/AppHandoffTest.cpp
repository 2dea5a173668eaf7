// The app lock and the URL handoff within one process: the test plays both
// the running app (it takes the lock and listens) and the opener.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "device/AppLock.h"
#include "device/URLHandoff.h"
#include "device/URLOpener.h"
#include "foundation/DeviceRoot.h"
#include "foundation/Files.h"
#include "foundation/RunLoop.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"

using platform::AppLock;
using platform::URLHandoff;
using platform::URLOpener;

namespace {

class AppHandoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Started in place of the app, it would leave this file behind.
    const std::string fakeApp = root.path() + "/brookmesh";
    ASSERT_TRUE(platform::Files::writeAtomically(fakeApp, "#!/bin/sh\ntouch '" + startedFile() + "'\n"));
    chmod(fakeApp.c_str(), 0755);
    URLOpener::setAppBinaryForTesting(fakeApp);
  }
  void TearDown() override { URLOpener::setAppBinaryForTesting(""); }

  std::string startedFile() const { return root.path() + "/started"; }

  void listen() {
    std::string error;
    ASSERT_TRUE(URLHandoff::listen(
        [this](const std::string& url) {
          std::lock_guard<std::mutex> lock(mutex);
          received.push_back(url);
        },
        &error))
        << error;
  }

  std::vector<std::string> receivedURLs() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }

  testsupport::TempDeviceRoot root;
  std::mutex mutex;
  std::vector<std::string> received;
};

}  // namespace

TEST_F(AppHandoffTest, OneLockHolderPerRoot) {
  std::string error;
  EXPECT_EQ(AppLock::acquire(&error), AppLock::Result::Acquired) << error;
  // A second open file takes the lock as another process would.
  EXPECT_EQ(AppLock::acquire(&error), AppLock::Result::HeldByAnother);
}

TEST_F(AppHandoffTest, LockFileThatIsNoPlainFileIsRefused) {
  ASSERT_EQ(mkfifo(AppLock::path().c_str(), 0600), 0);
  std::string error;
  EXPECT_EQ(AppLock::acquire(&error), AppLock::Result::Failed);
  EXPECT_NE(error.find("brookmesh.lock"), std::string::npos) << error;
  std::filesystem::remove(AppLock::path());
  std::filesystem::create_symlink(root.path() + "/elsewhere", AppLock::path());
  EXPECT_EQ(AppLock::acquire(&error), AppLock::Result::Failed);
  EXPECT_FALSE(std::filesystem::exists(root.path() + "/elsewhere"));
}

TEST_F(AppHandoffTest, RemovingTheLockFileDoesNotFreeTheRoot) {
  std::string error;
  ASSERT_EQ(AppLock::acquire(&error), AppLock::Result::Acquired) << error;
  std::filesystem::remove(AppLock::path());
  EXPECT_EQ(AppLock::acquire(&error), AppLock::Result::HeldByAnother);
  EXPECT_FALSE(AppLock::rootRemoved());
}

TEST_F(AppHandoffTest, RunningAppTakesTheURLAndNoAppIsStarted) {
  // A socket left by an app that ended is replaced.
  ASSERT_TRUE(platform::Files::writeAtomically(URLHandoff::socketPath(), "stale"));
  listen();
  const std::string url = "Brookmesh://open?from=widget&x=\xe4\xbd\xa0";
  testsupport::LogCapture log;
  EXPECT_TRUE(URLOpener::openURL(url));
  EXPECT_TRUE(log.contains("openURL: handed " + url + " to the running app"));
  EXPECT_EQ(receivedURLs(), std::vector<std::string>{url});
  EXPECT_FALSE(platform::Files::exists(startedFile()));
  EXPECT_EQ(std::filesystem::status(URLHandoff::socketPath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(AppHandoffTest, OverlongOrNulHoldingURLIsRefused) {
  listen();
  std::string error;
  EXPECT_EQ(URLHandoff::send("Brookmesh://" + std::string(URLHandoff::kMaxURLBytes, 'x'), &error),
            URLHandoff::SendResult::Refused);
  EXPECT_EQ(URLHandoff::send(std::string("Brookmesh://a\0b", 15), &error), URLHandoff::SendResult::Refused);
  EXPECT_EQ(URLHandoff::send("Brookmesh://fine", &error), URLHandoff::SendResult::Delivered) << error;
  EXPECT_EQ(receivedURLs(), std::vector<std::string>{"Brookmesh://fine"});
}

TEST_F(AppHandoffTest, WithoutARunningAppOneIsStarted) {
  std::string error;
  EXPECT_EQ(URLHandoff::send("Brookmesh://", &error), URLHandoff::SendResult::NoApp);
  EXPECT_TRUE(URLOpener::openURL("Brookmesh://"));
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return platform::Files::exists(startedFile()); }, 20));
}

TEST_F(AppHandoffTest, LongRootPathStillReachesTheApp) {
  std::string deep = root.path();
  while (deep.size() < 150) deep += "/a-rather-long-folder-name";
  std::string error;
  ASSERT_TRUE(platform::DeviceRoot::set(deep, &error)) << error;
  listen();
  EXPECT_EQ(URLHandoff::send("Brookmesh://deep", &error), URLHandoff::SendResult::Delivered) << error;
  EXPECT_EQ(receivedURLs(), std::vector<std::string>{"Brookmesh://deep"});
  ASSERT_TRUE(platform::DeviceRoot::set(root.path(), &error));
}
