/*
 * Tests the small exported modules both through a script run and by direct calls. The version
 * module answers the bundle's short version. The flow score module stores a float in a shared
 * preference suite, and the user info module stores three texts. The cache module reports its
 * folder's size, and the update module hands the configured key to the store update checker. The
 * cache directory and the update checker are process-wide, so the fixture resets them before and
 * after each test. Afterwards it also clears the main bundle and the settings, so no test sees
 * what another set.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "modules/CacheManager.h"
#include "FlowCountModel.h"
#include "modules/FlowScoreService.h"
#include "ModuleTestSupport.h"
#include "modules/UmengUpdateService.h"
#include "modules/UserInfoInterface.h"
#include "modules/XQVersion.h"
#include "foundation/Bundle.h"
#include "foundation/Preferences.h"
#include "foundation/Settings.h"
#include "script/KeyValueStorage.h"
#include "services/StoreUpdateChecker.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"

using moduletest::callExported;
using moduletest::runScriptUntilDone;
using platform::Array;
using platform::Value;

namespace {

class SmallModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache directory is worked out once and then kept for the process, so it is cleared here
    // to follow this test's device root.
    CacheManager::resetCacheDirectoryForTesting();
    platform::StoreUpdateChecker::shared().resetForTesting();
  }
  void TearDown() override {
    CacheManager::resetCacheDirectoryForTesting();
    platform::StoreUpdateChecker::shared().resetForTesting();
    // useMainBundle and the update test change the main bundle and the settings for the whole
    // process, so both are put back here.
    platform::Bundle::setMain("");
    platform::Settings::reset();
  }

  // A main bundle holding only Info.json with `info`.
  void useMainBundle(const std::string& info) {
    // Info.json is written before setMain, so the bundle is complete when it becomes the main one;
    // ASSERT_TRUE in a void helper returns only from the helper, not from the test.
    const std::string path = root_.path() + "/Brookmesh.app";
    std::filesystem::create_directories(path);
    ASSERT_TRUE(platform::Files::writeAtomically(path + "/Info.json", info));
    platform::Bundle::setMain(path);
  }

  // Script calls reach native code asynchronously, so stored values are waited for on the main run
  // loop, up to the shared test timeout, instead of being read at once.
  bool waitFor(const std::function<bool()>& condition) {
    return platform::RunLoop::main().runUntil(condition, moduletest::kTimeout);
  }

  testsupport::TempDeviceRoot root_;
};

TEST_F(SmallModulesTest, GetBundleVersionAnswersTheShortVersionOnly) {
  useMainBundle(R"({"CFBundleShortVersionString": "1.2", "CFBundleVersion": "7"})");
  // The callback gets the error first and the version second; a null error with "1.2" shows that
  // CFBundleVersion "7" is not the one answered.
  Value done = runScriptUntilDone(root_.path(), R"JS(
Bridge.modules.XQVersion.getBundleVersion(function (error, version) { globalThis.done = [error, version]; });
)JS");
  EXPECT_EQ(done, Value(Array{Value(), "1.2"}));
}

TEST_F(SmallModulesTest, GetBundleVersionWithoutAShortVersionAnswersTheEmptyText) {
  useMainBundle(R"({"CFBundleVersion": "7"})");
  // Called directly, the answer is the callback's argument list: a null error and the empty text
  // when CFBundleShortVersionString is missing.
  XQVersion module;
  EXPECT_EQ(callExported(module, "getBundleVersion"), (Array{Value(), ""}));
}

TEST_F(SmallModulesTest, SetFlowScoreStoresTheScoreAsAFloatForTheWidget) {
  EXPECT_EQ(FlowScoreService::flowScore(), 100.0f);  // none stored yet
  runScriptUntilDone(root_.path(), R"JS(
Bridge.modules.FlowScoreService.setFlowScore(73.5);
globalThis.done = true;
)JS");
  // The score set by the script is waited for; FlowCountModel then reads the same stored value,
  // which is how the widget sees it.
  ASSERT_TRUE(waitFor([] { return FlowScoreService::flowScore() == 73.5f; }));
  EXPECT_EQ(FlowCountModel::flowScore(), 73.5f);

  // More digits than a float holds: stored at float precision.
  FlowScoreService module;
  // 0.1234567891 has more digits than a float keeps; the stored value equals the double narrowed
  // to float, and the stored preference's type is Float.
  callExported(module, "setFlowScore", {0.1234567891});
  EXPECT_EQ(FlowScoreService::flowScore(), static_cast<float>(0.1234567891));
  EXPECT_EQ(platform::Preferences::suite(FlowCountModel::kSuiteName)->object("nXQScore").type(),
            Value::Type::Float);
}

TEST_F(SmallModulesTest, SetUserInfoStoresTheThreeTextsWithEmptyForNull) {
  UserInfoInterface module;
  EXPECT_EQ(UserInfoInterface::getUserId(), "");  // none stored
  struct Case {
    const char* name;
    Array arguments;
    const char* userId;
    const char* token;
    const char* inviteCode;
  };
  // Null maps to the empty text field by field: "null token" keeps the user id and invite code and
  // empties only the token.
  const Case cases[] = {
      {"all three", {"u-1", "t-1", "c-1"}, "u-1", "t-1", "c-1"},
      {"null token", {"u-2", Value(), "c-2"}, "u-2", "", "c-2"},
      {"all null", {Value(), Value(), Value()}, "", "", ""},
  };
  auto preferences = platform::Preferences::standard();
  // The cases run in order on the same preferences, so each overwrites the last; "all null" shows
  // that null empties the earlier values instead of leaving them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(callExported(module, "setUserInfo", c.arguments));  // no answer
    EXPECT_EQ(UserInfoInterface::getUserId(), c.userId);
    EXPECT_EQ(preferences->string("nXQUserId"), c.userId);
    EXPECT_EQ(preferences->string("nXQUserToken"), c.token);
    EXPECT_EQ(preferences->string("nXQUserInviteCode"), c.inviteCode);
  }
}

TEST_F(SmallModulesTest, SetUserInfoFromTheScriptIsReadByNativeCode) {
  runScriptUntilDone(root_.path(), R"JS(
Bridge.modules.UserInfoInterface.setUserInfo('u-9', null, 'invite-9');
globalThis.done = true;
)JS");
  // The null token from the script is accepted; the wait covers the hop from the script to native
  // code.
  EXPECT_TRUE(waitFor([] { return UserInfoInterface::getUserId() == "u-9"; }));
  EXPECT_EQ(platform::Preferences::standard()->string("nXQUserInviteCode"), "invite-9");
}

TEST_F(SmallModulesTest, GetCacheSizeWithoutTheStorageFolderAnswersZeroAndLogs) {
  testsupport::LogCapture log;
  CacheManager module;
  // No script has written storage yet, so the folder is missing; the answer is a null error with
  // 0, and the system's error text is logged once.
  ASSERT_FALSE(std::filesystem::exists(module.cacheDirectory()));
  EXPECT_EQ(callExported(module, "getCacheSize"), (Array{Value(), 0}));
  EXPECT_EQ(log.count("Get chache file size error:"), 1);
  EXPECT_EQ(log.count("No such file or directory"), 1);
}

// The answer is the folder entry's own size, which follows its list of
// entries, not the bytes the stored values hold.
TEST_F(SmallModulesTest, GetCacheSizeAnswersTheSizeOfTheFolderEntry) {
  testsupport::LogCapture log;
  // Stores a small item, measures, stores a text of 1024*1024 'x' characters (a join over
  // 1024*1024+1 empty slots), then measures again; each step runs in the previous callback, so the
  // order is fixed.
  Value done = runScriptUntilDone(root_.path(), R"JS(
var cache = Bridge.modules.CacheManager;
var large = new Array(1024 * 1024 + 1).join('x');
Bridge.storage.setItem('small', 'v', function () {
  cache.getCacheSize(function (error, before) {
    Bridge.storage.setItem('large', large, function () {
      cache.getCacheSize(function (error2, after) { globalThis.done = [error, before, error2, after]; });
    });
  });
});
)JS");
  const std::string folder = platform::KeyValueStorage::storageDirectory();
  // lstat reads the folder entry itself without following a link; the second answer must equal its
  // st_size.
  struct stat attributes {};
  ASSERT_EQ(::lstat(folder.c_str(), &attributes), 0);
  ASSERT_TRUE(done.isArray());
  const Array& answers = done.array();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_TRUE(answers[0].isNull());
  EXPECT_TRUE(answers[2].isNull());
  EXPECT_EQ(answers[3].intValue(), attributes.st_size);
  EXPECT_GT(answers[1].intValue(), 0);
  // The two answers differ by less than 1 MiB although more than 1 MiB of text was stored, so the
  // answer is not the stored bytes.
  EXPECT_LT(std::abs(answers[3].intValue() - answers[1].intValue()), 1024 * 1024);
  EXPECT_FALSE(log.contains("Get chache file size error:"));
}

TEST_F(SmallModulesTest, CacheDirectoryIsWorkedOutOnceForEveryInstance) {
  // The first instance fixes the directory from the current device root. A second device root
  // changes the storage directory, yet a new instance still answers the first path.
  const std::string first = CacheManager().cacheDirectory();
  EXPECT_EQ(first, platform::KeyValueStorage::storageDirectory());
  testsupport::TempDeviceRoot otherDevice;
  EXPECT_NE(platform::KeyValueStorage::storageDirectory(), first);
  EXPECT_EQ(CacheManager().cacheDirectory(), first);
}

TEST_F(SmallModulesTest, UpdateHandsTheCheckTheAppKeyAndNoChannelEveryTime) {
  // The app's bundle sources supply the real Settings.json; Settings is reset so that it reads
  // from this bundle.
  platform::Bundle::setMain(BROOKMESH_APP_BUNDLE_SOURCE);  // its Settings.json
  platform::Settings::reset();
  runScriptUntilDone(root_.path(), R"JS(
Bridge.modules.UmengUpdateService.update();
Bridge.modules.UmengUpdateService.update();
globalThis.done = true;
)JS");
  auto& checker = platform::StoreUpdateChecker::shared();
  // Both script calls must reach the checker. Each passes the key text and a null channel, and the
  // second call does not differ from the first.
  ASSERT_TRUE(waitFor([&] { return checker.calls().size() == 2; }));
  for (const auto& call : checker.calls()) {
    EXPECT_EQ(call.arguments, (Array{"a7d94be0c2318f6b74ea9d02", Value()}));
  }
}

}  // namespace
