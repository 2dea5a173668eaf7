/*
 * Tests URLOpener, which hands URLs with the app's own scheme to a separate app binary, or, inside
 * the app, to a registered handler. Other schemes open only when device.json lists them as
 * installed. The fixture swaps the app binary for a shell script that records its arguments in
 * args.txt, so a test can wait on that file to see whether and how the app was started. The tests
 * cover argument passing, scheme case, in-process handling and its limits, a missing binary, the
 * default binary path, installed-scheme checks and scheme parsing.
 */
#include "device/URLOpener.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/URLHandoff.h"
#include "foundation/Files.h"
#include "foundation/RunLoop.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"

using platform::URLOpener;

namespace {

class URLOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    argsFile = root.path() + "/args.txt";
    fakeApp = root.path() + "/brookmesh";
    // Writes one argument a line, then renames, so the test never reads a
    // half-written file.
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile + ".tmp' && mv '" + argsFile +
                         ".tmp' '" + argsFile + "'\n";
    ASSERT_TRUE(platform::Files::writeAtomically(fakeApp, script));
    // The opener can only run the script once it is executable.
    chmod(fakeApp.c_str(), 0755);
    URLOpener::setAppBinaryForTesting(fakeApp);
  }
  // An empty path restores the default binary, as DefaultAppBinaryIsBesideTheRunningBinary relies
  // on.
  void TearDown() override { URLOpener::setAppBinaryForTesting(""); }

  std::optional<std::string> waitForArgs() {
    // Turns the main run loop until the app has written its file, with 20 as the limit.
    platform::RunLoop::main().runUntil([&] { return platform::Files::exists(argsFile); }, 20);
    return platform::Files::readText(argsFile);
  }
  void writeProfile(const std::string& json) {
    ASSERT_TRUE(platform::Files::writeAtomically(root.path() + "/device.json", json));
  }

  testsupport::TempDeviceRoot root;
  std::string argsFile;
  std::string fakeApp;
};

TEST_F(URLOpenerTest, AppSchemeStartsTheAppWithRootAndTheUrlAsOneArgument) {
  // The semicolon, $(...), quotes and spaces would be split or run if the URL passed through a
  // shell; the test expects it back as one unchanged argument.
  std::string url = "Brookmesh://open?a=1;touch /tmp/x $(id) 'q'";
  EXPECT_TRUE(URLOpener::openURL(url));
  auto args = waitForArgs();
  ASSERT_TRUE(args);
  // printf writes each argument on its own line: "--root", the root path, then the URL.
  EXPECT_EQ(*args, "--root\n" + root.path() + "\n" + url + "\n");
}

TEST_F(URLOpenerTest, SchemeIsMatchedInAnyCase) {
  EXPECT_TRUE(URLOpener::openURL("BROOKMESH://"));
  EXPECT_TRUE(waitForArgs());
}

// In the process that is the app, its own URLs go to its URL-opening path:
// no socket (none listens here) and no process started. What a second
// launch would refuse is refused here too.
TEST_F(URLOpenerTest, OwnURLsInsideTheAppGoToItsHandler) {
  std::vector<std::string> opened;
  URLOpener::setAppURLHandler([&opened](const std::string& url) { opened.push_back(url); });
  testsupport::LogCapture log;
  struct Case {
    std::string url;
    bool taken;
  };
  // A tab is refused, and kMaxURLBytes characters after the scheme push the URL past that byte
  // limit.
  const Case cases[] = {
      {"Brookmesh://inside?a=1", true},
      {"BROOKMESH:", true},
      {"Brookmesh://tab\there", false},
      {"Brookmesh://" + std::string(platform::URLHandoff::kMaxURLBytes, 'x'), false},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(URLOpener::openURL(c.url), c.taken) << c.url.substr(0, 40);
    if (c.taken) expected.push_back(c.url);
  }
  // Unregistered so that later tests start the app again.
  URLOpener::setAppURLHandler(nullptr);
  EXPECT_EQ(opened, expected);
  EXPECT_EQ(log.count("openURL: handed Brookmesh://inside?a=1 to the running app"), 1);
  EXPECT_EQ(log.count("openURL: the running app did not take"), 2);
  // Refused URLs do not fall back to starting a process.
  EXPECT_EQ(log.count("openURL: started"), 0);
  EXPECT_FALSE(platform::Files::exists(argsFile));
  EXPECT_FALSE(platform::Files::exists(URLOpener::appLogPath()));
}

TEST_F(URLOpenerTest, MissingAppBinaryIsAFailure) {
  URLOpener::setAppBinaryForTesting(root.path() + "/absent");
  testsupport::LogCapture log;
  EXPECT_FALSE(URLOpener::openURL("Brookmesh://"));
  // A binary that is absent makes openURL return false and log "cannot start".
  EXPECT_TRUE(log.contains("cannot start"));
}

TEST_F(URLOpenerTest, DefaultAppBinaryIsBesideTheRunningBinary) {
  URLOpener::setAppBinaryForTesting("");
  std::string path = URLOpener::appBinaryPath();
  ASSERT_EQ(path.front(), '/');
  // The default is an absolute path whose last part is the app's binary name.
  EXPECT_EQ(path.substr(path.rfind('/')), "/brookmesh");
}

TEST_F(URLOpenerTest, OtherUrlsOpenOnlyWhenTheirAppIsInstalled) {
  writeProfile(R"({"installedSchemes": ["weixin", "mqqapi"]})");
  testsupport::LogCapture log;
  EXPECT_TRUE(URLOpener::openURL("mqqapi://card/show_pslcard?uin=1"));
  EXPECT_TRUE(log.contains("opened mqqapi://card/show_pslcard?uin=1"));
  EXPECT_FALSE(URLOpener::openURL("sinaweibo://"));
  EXPECT_TRUE(log.contains("no app opens sinaweibo://"));
  EXPECT_FALSE(URLOpener::openURL("not a url"));
  // Opening another installed app's scheme never starts the app binary.
  EXPECT_FALSE(platform::Files::exists(argsFile));
}

TEST_F(URLOpenerTest, CanOpenUrlAnswersFromTheInstalledSchemes) {
  writeProfile(R"({"installedSchemes": ["weixin"]})");
  // The app's own scheme counts without being listed. Empty, "://x", a leading digit and a space
  // all fail the URL scheme rule: a letter first, then letters, digits, "+", "-" or ".".
  const std::pair<const char*, bool> cases[] = {
      {"weixin://", true},  {"WeiXin://x", true}, {"Brookmesh://", true}, {"brookmesh:", true},
      {"mqqapi://", false}, {"", false},          {"://x", false},        {"1abc://", false},
      {"wei xin://", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(URLOpener::canOpenURL(url), expected) << url;
  EXPECT_FALSE(platform::Files::exists(argsFile));  // asking opens nothing
}

TEST(URLOpenerSchemeTest, SchemeOf) {
  EXPECT_EQ(URLOpener::schemeOf("Brookmesh://x"), "brookmesh");
  EXPECT_EQ(URLOpener::schemeOf("a+b.c-d:rest"), "a+b.c-d");
  EXPECT_EQ(URLOpener::schemeOf("no scheme"), "");
  // The first character "/" is not a letter, so the text has no scheme despite its colons.
  EXPECT_EQ(URLOpener::schemeOf("/path:with:colons"), "");
}

}  // namespace
