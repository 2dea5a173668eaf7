// The app lock and the URL handoff within one process: the test plays both
// the running app (it takes the lock and listens) and the opener.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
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
using testsupport::LogCapture;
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

namespace {

// A connection to the app's socket made by hand, as any local process can.
class RawConnection {
 public:
  RawConnection() {
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = URLHandoff::socketPath();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // Sends `message` and returns the app's one-byte answer ('\0' for none).
  char exchange(const std::string& message) {
    if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) return 0;
    char verdict = 0;
    return ::recv(fd_, &verdict, 1, 0) == 1 ? verdict : 0;
  }
  // Open, and nothing from the app yet.
  bool stillOpen() const {
    char byte;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace

// Whatever a local process sends, only a URL is opened; anything else gets
// a clear answer, whether the sender checks it first or not.
TEST_F(AppHandoffTest, MessageThatIsNotAURLIsRefusedWithAClearAnswer) {
  listen();
  LogCapture log;
  const std::string messages[] = {
      "Brookmesh://a\xff" "b",           // not UTF-8
      "Brookmesh://\xc0\xaf",            // overlong form of "/"
      "Brookmesh://a\nforged line",      // C0 control
      "Brookmesh://a\xc2\x85" "b",       // C1 control U+0085
      "Brookmesh://a\xe2\x80\xa8" "b",   // line separator U+2028
      "just some words",                 // no scheme
      "://no-scheme-name",
      "1http://digit-first",
  };
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    RawConnection raw;
    ASSERT_TRUE(raw.connected());
    EXPECT_EQ(raw.exchange(message), 'u');
    std::string error;
    EXPECT_EQ(URLHandoff::send(message, &error), URLHandoff::SendResult::Refused);
    EXPECT_NE(error.find("not a URL"), std::string::npos) << error;
  }
  EXPECT_TRUE(receivedURLs().empty());
  EXPECT_EQ(log.count("URL handoff: refused a message"), static_cast<int>(std::size(messages)));
  RawConnection raw;
  EXPECT_EQ(raw.exchange("Brookmesh://fine?q=\xe4\xbd\xa0"), '1');
  EXPECT_EQ(receivedURLs(), std::vector<std::string>{"Brookmesh://fine?q=\xe4\xbd\xa0"});
}

// Connections that send nothing are served beside the others: a URL behind
// them arrives while they are still open.
TEST_F(AppHandoffTest, IdleConnectionsDoNotHoldUpAURL) {
  listen();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<RawConnection>());
    ASSERT_TRUE(idle.back()->connected());
  }
  std::string error;
  EXPECT_EQ(URLHandoff::send("Brookmesh://behind-idle", &error), URLHandoff::SendResult::Delivered) << error;
  EXPECT_EQ(receivedURLs(), std::vector<std::string>{"Brookmesh://behind-idle"});
  for (const auto& connection : idle) EXPECT_TRUE(connection->stillOpen());
  // Each idle one is closed at its deadline, without an answer.
  for (const auto& connection : idle) {
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !connection->stillOpen(); }, 20));
  }
}
