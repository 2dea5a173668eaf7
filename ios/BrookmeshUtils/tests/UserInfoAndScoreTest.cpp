/*
 * Tests user information, the device identifier, the flow score and two digest functions on the
 * UtilsTest fixture, which gives each test a fresh device root. User id, token and invite code
 * live in the standard preferences. The score lives in a shared suite instead.
 */
#include <gtest/gtest.h>

#include <regex>

#include "FlowCountModel.h"
#include "StringEncrypt.h"
#include "UserInfoManager.h"
#include "UtilsFixture.h"
#include "foundation/Preferences.h"

class UserInfoAndScoreTest : public UtilsTest {};

TEST_F(UserInfoAndScoreTest, UserInformationDefaultsToEmptyText) {
  EXPECT_EQ(UserInfoManager::getUserId(), "");
  EXPECT_EQ(UserInfoManager::getInviteCode(), "");

  // An invite code of nullopt still writes its key, as has() shows, while getInviteCode() returns
  // empty text.
  UserInfoManager::setUserInfo("u-42", "secret-token", std::nullopt);
  EXPECT_EQ(UserInfoManager::getUserId(), "u-42");
  EXPECT_EQ(UserInfoManager::getInviteCode(), "");
  auto prefs = platform::Preferences::standard();
  EXPECT_TRUE(prefs->has("nXQUserInviteCode"));
  EXPECT_EQ(prefs->string("nXQUserToken"), "secret-token");

  // Passing nullopt for the user id clears it here: getUserId() returns empty text afterwards.
  UserInfoManager::setUserInfo(std::nullopt, std::nullopt, "INV7");
  EXPECT_EQ(UserInfoManager::getUserId(), "");
  EXPECT_EQ(UserInfoManager::getInviteCode(), "INV7");
}

TEST_F(UserInfoAndScoreTest, DeviceIdentifierIsAStableUpperCaseUuid) {
  std::string id = UserInfoManager::deviceId();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << id;
  // A second call returns the stored id instead of making a new one.
  EXPECT_EQ(UserInfoManager::deviceId(), id);
  // Another instance of the same preferences file (as after a restart) sees it.
  platform::Preferences other(platform::Preferences::standard()->filePath());
  EXPECT_EQ(other.string("nXQDeviceId"), id);

  // An id stored as empty text is replaced by a newly generated 36-character id.
  platform::Preferences::standard()->set("nXQDeviceId", "");
  std::string replaced = UserInfoManager::deviceId();
  EXPECT_NE(replaced, id);
  EXPECT_EQ(replaced.size(), 36u);
}

TEST_F(UserInfoAndScoreTest, ScoreIsAFloatInTheGroupSuite) {
  // The score reads 100 before anything is stored.
  EXPECT_EQ(FlowCountModel::flowScore(), 100.0f);
  FlowCountModel::setFlowScore(72.5f);
  EXPECT_EQ(FlowCountModel::flowScore(), 72.5f);
  // Zero is kept as a real score, not treated as unset.
  FlowCountModel::setFlowScore(0);
  EXPECT_EQ(FlowCountModel::flowScore(), 0.0f);
  FlowCountModel::setFlowScore(33.3f);
  EXPECT_EQ(FlowCountModel::flowScore(), 33.3f);

  // It lives in the shared suite, not in the process's own preferences.
  EXPECT_FALSE(platform::Preferences::standard()->has("nXQScore"));
  auto suite = platform::Preferences::suite("group.brookmeshDefaults");
  // The stored object is typed Float, not Double or Integer.
  EXPECT_EQ(suite->object("nXQScore").type(), platform::Value::Type::Float);
}

TEST_F(UserInfoAndScoreTest, Digests) {
  struct Case {
    std::string text;
    const char* md5;
    const char* sha1;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // Two Chinese characters: six UTF-8 bytes.
      {"\xe4\xb8\xad\xe6\x96\x87", "A7BAC2239FCDCB3A067903D8077C4A07", "7be2d2d20c106eee0836c9bc2b939890a78e8fb3"},
  };
  for (const auto& c : cases) {
    // The expected md5 text is upper-case hex, and the sha1 text is lower-case hex.
    EXPECT_EQ(md5(c.text), c.md5) << c.text;
    EXPECT_EQ(sha1(c.text), c.sha1) << c.text;
  }
  // md5 stops at a zero byte; sha1 takes every byte.
  EXPECT_EQ(md5(std::string("abc\0def", 7)), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_NE(sha1(std::string("abc\0def", 7)), "a9993e364706816aba3e25717850c26c9cd0d89d");
}
