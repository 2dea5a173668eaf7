/*
 * Tests how a bundle folder's Info.json is read and how settings combine Settings.json with
 * environment overrides. Each fixture test makes a bundle folder under a temporary device root and
 * writes files into it. It then makes that folder the main bundle and resets the settings so they
 * are read again. Settings are read once and kept until reset, so a test sets the environment
 * before it calls reset. TearDown restores the previous main bundle, resets settings and unsets
 * each variable the test set, so no test sees another's state.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "foundation/Settings.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"

using platform::Bundle;
using platform::Files;
using platform::Settings;
using platform::Value;

namespace {

// A bundle folder inside a temporary root, made the main bundle for one test.
class BundleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved so TearDown can put it back, since Bundle::setMain changes a process-wide bundle that
    // later tests also read.
    previousMain_ = Bundle::main()->bundlePath();
    bundlePath_ = root_.path() + "/Brookmesh.app";
    // create_directories makes bundlePath_ itself as well, so a test that writes no Info.json
    // still has a bundle folder; assets gives pathForResource a folder to find.
    std::filesystem::create_directories(bundlePath_ + "/assets");
  }
  void TearDown() override {
    Bundle::setMain(previousMain_);
    // Settings cached from this test's bundle or environment are dropped, so the next test reads
    // afresh.
    Settings::reset();
    // envSet_ keeps only the names; setenv copies the value, and every name passed in is a string
    // literal that outlives the fixture.
    for (const char* name : envSet_) unsetenv(name);
  }

  void write(const std::string& name, const std::string& content) {
    // An ASSERT inside a helper returns only from the helper: the test goes on, but the failure is
    // still recorded.
    ASSERT_TRUE(Files::writeAtomically(bundlePath_ + "/" + name, content));
  }
  void setEnv(const char* name, const char* value) {
    // The overwrite flag of 1 replaces any value the process already had for this name.
    setenv(name, value, 1);
    envSet_.push_back(name);
  }

  testsupport::TempDeviceRoot root_;
  std::string bundlePath_;
  std::string previousMain_;
  std::vector<const char*> envSet_;
};

}  // namespace

using BundleTest = BundleFixture;
using SettingsTest = BundleFixture;

TEST_F(BundleTest, InfoAndResources) {
  write("Info.json", R"({"CFBundleIdentifier": "com.zandorveth.Brookmesh", "CFBundleShortVersionString": "2.3.1"})");
  write("weixin.png", "png");
  write("main.jsbundle", "js");
  Bundle::setMain(bundlePath_);
  auto bundle = Bundle::main();
  EXPECT_EQ(bundle->bundlePath(), bundlePath_);
  EXPECT_EQ(bundle->bundleIdentifier(), "com.zandorveth.Brookmesh");
  EXPECT_EQ(bundle->shortVersion(), "2.3.1");
  // An empty extension takes the name whole, and a folder counts as a resource; an absent name or
  // an empty name gives no value.
  EXPECT_EQ(bundle->pathForResource("weixin", "png"), bundlePath_ + "/weixin.png");
  EXPECT_EQ(bundle->pathForResource("main.jsbundle", ""), bundlePath_ + "/main.jsbundle");
  EXPECT_EQ(bundle->pathForResource("assets", ""), bundlePath_ + "/assets");
  EXPECT_FALSE(bundle->pathForResource("qq", "png").has_value());
  EXPECT_FALSE(bundle->pathForResource("", "").has_value());
}

TEST_F(BundleTest, MissingOrBrokenInfoIsEmpty) {
  // No Info.json exists yet: the info dictionary is still a dictionary, and its readings are empty
  // strings.
  Bundle bare(bundlePath_);
  EXPECT_TRUE(bare.infoDictionary().isDictionary());
  EXPECT_EQ(bare.bundleIdentifier(), "");

  write("Info.json", "{broken");
  // Made before the broken bundle, so a line logged from its construction onward is caught.
  testsupport::LogCapture log;
  Bundle broken(bundlePath_);
  EXPECT_TRUE(broken.infoDictionary().dictionary().empty());
  EXPECT_EQ(broken.shortVersion(), "");
  EXPECT_TRUE(log.contains("Info.json is broken"));
}

TEST_F(SettingsTest, FileValuesWithEnvironmentOverrides) {
  write("Settings.json",
        R"({"interfaceServer": "https://example.invalid", "umengAppKey": "key-from-file", "qqGroup": 12345})");
  Bundle::setMain(bundlePath_);
  setEnv("BROOKMESH_INTERFACE_SERVER", "http://127.0.0.1:8080");
  setEnv("BROOKMESH_EXTRA_ONLY_IN_ENV", "env");
  // Reset after the environment is set, because settings are read once: interfaceServer from the
  // file is replaced by the environment value, and a key found only in the environment still
  // appears.
  Settings::reset();

  EXPECT_EQ(Settings::string("interfaceServer"), "http://127.0.0.1:8080");
  EXPECT_EQ(Settings::string("umengAppKey"), "key-from-file");
  EXPECT_EQ(Settings::value("qqGroup"), Value(12345));
  // A number from the file reads back through Settings::string as its text.
  EXPECT_EQ(Settings::string("qqGroup"), "12345");
  // extraOnlyInEnv matches its variable by the naming rule that EnvironmentNames checks.
  EXPECT_EQ(Settings::string("extraOnlyInEnv"), "env");
  EXPECT_EQ(Settings::string("missing"), "");
  EXPECT_TRUE(Settings::value("missing").isNull());

  // Read once: a later change of the environment is not seen until reset.
  setEnv("BROOKMESH_UMENG_APP_KEY", "late");
  EXPECT_EQ(Settings::string("umengAppKey"), "key-from-file");
  Settings::reset();
  EXPECT_EQ(Settings::string("umengAppKey"), "late");

  // A value given with set is returned at once, ahead of the environment value, with no reset.
  Settings::set("interfaceServer", "http://127.0.0.1:9");
  EXPECT_EQ(Settings::string("interfaceServer"), "http://127.0.0.1:9");
}

// Each way the file can fail gives no settings and one log line, once.
TEST_F(SettingsTest, MissingUnreadableOrBrokenFileGivesNoSettingsAndOneLine) {
  const std::string path = bundlePath_ + "/Settings.json";
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* logged;
  };
  const Case cases[] = {
      {"missing", [] {}, "is missing"},
      {"not an object", [&] { write("Settings.json", "[\"not an object\"]"); }, "is broken: not an object"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "is unreadable: not a regular file"},
      {"a folder", [&] { std::filesystem::create_directory(path); }, "is unreadable: not a regular file"},
      {"over 1 MiB",
       [&] { write("Settings.json", "{\"interfaceServer\": \"" + std::string(1 << 20, 'x') + "\"}"); },
       "is unreadable: larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever the previous case left at the path (a file, a FIFO or a folder) is removed first,
    // so each case starts from nothing.
    std::filesystem::remove_all(path);
    c.make();
    Bundle::setMain(bundlePath_);
    Settings::reset();
    testsupport::LogCapture log;
    // Loaded explicitly, then read twice more: a count of exactly one line shows that the later
    // reads neither reload nor log again.
    Settings::load();
    EXPECT_TRUE(Settings::value("interfaceServer").isNull());
    EXPECT_EQ(Settings::string("umengAppKey"), "");
    EXPECT_EQ(log.count("Settings file " + path + " " + c.logged), 1);
    // The first count checks the reason given; this one checks that no other line about the
    // settings file was written.
    EXPECT_EQ(log.count("Settings file"), 1);
  }
}

TEST(SettingsNamesTest, EnvironmentNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"interfaceServer", "BROOKMESH_INTERFACE_SERVER"},
      {"umengAppKey", "BROOKMESH_UMENG_APP_KEY"},
      {"qqGroupURLKey", "BROOKMESH_QQ_GROUP_URL_KEY"},
      {"aes128Password", "BROOKMESH_AES128_PASSWORD"},
      {"weiboRedirectURL", "BROOKMESH_WEIBO_REDIRECT_URL"},
      {"plain", "BROOKMESH_PLAIN"},
  };
  // As the cases show, a run of capitals before a lowercase letter splits off its last capital
  // (URLKey gives URL_KEY), digits stay with the word before them, and every name gets the same
  // upper-case prefix.
  for (const auto& [key, expected] : cases) EXPECT_EQ(Settings::environmentName(key), expected);
}

// Whole numbers from the file or the environment, held to their range; a
// value outside it, or one that is no whole number above zero, gives one
// line and the bound or the default.
TEST_F(SettingsTest, PositiveIntegerIsHeldToItsRange) {
  // tooLarge does not fit 32 bits, so it must be read as int64_t; fraction 12.9 is cut to 12, not
  // rounded, and the boolean true counts as no number.
  write("Settings.json", R"({"fromFile": 7, "tooSmall": 3, "tooLarge": 9000000000, "fraction": 12.9, "flag": true,)"
                         R"( "zero": 0, "negative": -3, "text": "many", "nothing": null})");
  Bundle::setMain(bundlePath_);
  setEnv("BROOKMESH_FROM_ENV", "42");
  // A leading plus sign is taken as no whole number, as the signedEnv case expects.
  setEnv("BROOKMESH_SIGNED_ENV", "+42");
  // Too long even for int64_t: it is held to the upper bound 1000 rather than refused.
  setEnv("BROOKMESH_HUGE_ENV", "123456789012345678901234567890");
  setEnv("BROOKMESH_ZERO_ENV", "0");
  setEnv("BROOKMESH_NEGATIVE_ENV", "-5");
  // An empty value is present but is no number, so it is logged, whereas a missing key takes the
  // default silently.
  setEnv("BROOKMESH_EMPTY_ENV", "");
  Settings::reset();
  const std::string outside = "is outside 5 to 1000; using ";
  const std::string notANumber = "is not a whole number above zero; using 100";
  struct Case {
    const char* key;
    int64_t expected;
    std::string logged;  // the end of its one line; "" for none
  } cases[] = {
      {"fromFile", 7, ""},          {"fromEnv", 42, ""},           {"missing", 100, ""},
      {"nothing", 100, ""},         {"fraction", 12, ""},          {"tooSmall", 5, outside + "5"},
      {"tooLarge", 1000, outside + "1000"},  {"hugeEnv", 1000, outside + "1000"},
      {"flag", 100, notANumber},    {"signedEnv", 100, notANumber}, {"zero", 100, notANumber},
      {"negative", 100, notANumber}, {"text", 100, notANumber},     {"zeroEnv", 100, notANumber},
      {"negativeEnv", 100, notANumber}, {"emptyEnv", 100, notANumber},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    testsupport::LogCapture log;
    EXPECT_EQ(Settings::positiveInteger(c.key, 100, 5, 1000), c.expected);
    // The second call checks that a bad value is reported only the first time.
    EXPECT_EQ(Settings::positiveInteger(c.key, 100, 5, 1000), c.expected);
    const std::string line = std::string("Setting ") + c.key + " = ";
    EXPECT_EQ(log.count(line), c.logged.empty() ? 0 : 1) << "logged once";
    if (!c.logged.empty()) {
      // On failure, the last logged line is shown so the wording actually written can be compared.
      EXPECT_EQ(log.count(c.logged), 1) << (log.lines().empty() ? "" : log.lines().back());
    }
  }
}
