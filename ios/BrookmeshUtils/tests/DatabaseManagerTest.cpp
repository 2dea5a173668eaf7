#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Rows.h"
#include "UtilsFixture.h"
#include "database/Database.h"
#include "database/DatabaseQueue.h"
#include "database/ResultSet.h"
#include "FlowInfoDBModel.h"
#include "UserInfoManager.h"
#include "foundation/Preferences.h"
#include "testsupport/FailingOpen.h"

namespace fs = std::filesystem;
using platform::Value;

class DatabaseManagerTest : public UtilsTest {
 protected:
  std::string masterSql(const std::string& table) {
    std::string sql;
    auto queue = DatabaseManager::shareInstance()->queue();
    queue->inDatabase([&](platform::Database& db) {
      DatabaseManager::openDatabase(db);
      auto rs = db.executeQuery("select sql from sqlite_master where name=?", {Value(table)});
      if (rs && rs->next()) sql = rs->stringForColumn("sql").value_or("");
      EXPECT_TRUE(db.close());
    });
    return sql;
  }
};

TEST_F(DatabaseManagerTest, FreshInstallCreatesTheTableAndDeletesOnlyOnce) {
  testsupport::LogCapture log;
  auto manager = DatabaseManager::shareInstance();
  EXPECT_EQ(manager, DatabaseManager::shareInstance());
  ASSERT_TRUE(manager->queue());
  // No file to delete is no failure.
  EXPECT_EQ(log.count("delete file:"), 0);
  EXPECT_EQ(log.count("failed"), 0);
  EXPECT_TRUE(platform::Preferences::standard()->boolValue("cleanOldData18"));
  EXPECT_TRUE(fs::exists(DatabaseManager::databasePath()));
  EXPECT_EQ(masterSql("FlowInfo"),
            "CREATE TABLE FlowInfo (id integer NOT NULL PRIMARY KEY AUTOINCREMENT,wOByte integer,wIByte integer, "
            "mOByte integer, mIByte integer, timestamp integer)");
  EXPECT_NE(masterSql("sqlite_sequence"), "");

  // The next launch neither deletes nor logs.
  FlowInfoDBModel::saveData({std::make_shared<FlowStatInfo>()}, false);
  DatabaseManager::resetSharedInstance();
  DatabaseManager::shareInstance();
  EXPECT_EQ(log.count("delete"), 0);
  EXPECT_EQ(readRows(DatabaseManager::databasePath()).size(), 1u);
}

// A path that cannot even be looked at (a link that leads to itself) is a
// real failure of the deletion, and says so.
TEST_F(DatabaseManagerTest, FirstLaunchOnAPathThatCannotBeLookedAtLogsTheFailure) {
  const std::string path = DatabaseManager::databasePath();
  fs::create_directories(fs::path(path).parent_path());
  fs::create_symlink(fs::path(path).filename(), path);
  testsupport::LogCapture log;
  DatabaseManager::shareInstance();
  EXPECT_EQ(log.count("delete file:" + path + " failed"), 1);
  EXPECT_TRUE(platform::Preferences::standard()->boolValue("cleanOldData18"));
  EXPECT_TRUE(fs::is_symlink(path));
}

// Without the flag, only a file of an older release (one without the report
// cut-off) is deleted; a file of this release lost its flag on a launch
// whose preferences could not be written, and keeps its rows.
TEST_F(DatabaseManagerTest, MissingFlagDropsOnlyAnOlderReleasesHistory) {
  const std::string path = DatabaseManager::databasePath();
  struct Case {
    const char* what;
    std::function<void()> make;
    bool deleted;
  } cases[] = {
      {"older release", [&] { execSql(path, "drop table ReportCutoff"); }, true},
      {"this release", [] {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DatabaseManager::shareInstance();
    execSql(path, "delete from FlowInfo");
    FlowInfoDBModel::saveData({std::make_shared<FlowStatInfo>()}, false);
    ASSERT_EQ(readRows(path).size(), 1u);
    DatabaseManager::resetSharedInstance();
    platform::Preferences::standard()->remove("cleanOldData18");
    c.make();
    // A journal left by a crash of the older release goes with its file.
    std::ofstream(path + "-journal") << "hot journal";
    testsupport::LogCapture log;
    DatabaseManager::shareInstance();
    EXPECT_EQ(log.count("delete file:"), 0) << "the file existed, so the removal succeeded";
    EXPECT_EQ(log.count("deleting the traffic database of an older release: " + path), c.deleted ? 1 : 0);
    EXPECT_EQ(readRows(path).size(), c.deleted ? 0u : 1u);
    if (c.deleted) {
      EXPECT_FALSE(fs::exists(path + "-journal"));
    }
    EXPECT_TRUE(platform::Preferences::standard()->boolValue("cleanOldData18"));
    fs::remove(path + "-journal");
    DatabaseManager::resetSharedInstance();
  }
}

// One launch whose preferences fail to open, once or throughout, loses no
// row and no device identifier, and no later launch deletes anything.
TEST_F(DatabaseManagerTest, PreferencesThatFailToOpenAtLaunchCostNothing) {
  const std::string path = DatabaseManager::databasePath();
  const std::string prefsPath = platform::Preferences::standard()->filePath();
  struct Case {
    const char* what;
    int failingOpens;  // negative: the whole launch
  } cases[] = {{"one failed open", 1}, {"every open of the launch", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DatabaseManager::shareInstance();
    FlowInfoDBModel::saveData({std::make_shared<FlowStatInfo>()}, false);
    const std::string deviceId = UserInfoManager::deviceId();
    ASSERT_FALSE(deviceId.empty());
    const size_t stored = readRows(path).size();
    DatabaseManager::resetSharedInstance();
    platform::Preferences::forgetInstances();

    testsupport::LogCapture log;
    {
      testsupport::FailingOpen fault(prefsPath, EIO, c.failingOpens);
      DatabaseManager::shareInstance();
      FlowInfoDBModel::saveData({std::make_shared<FlowStatInfo>()}, false);
      EXPECT_EQ(UserInfoManager::deviceId(), c.failingOpens > 0 ? deviceId : "");
      EXPECT_GT(fault.failures(), 0);
    }
    EXPECT_EQ(readRows(path).size(), stored + 1) << "no row lost, the launch's row stored";
    DatabaseManager::resetSharedInstance();
    platform::Preferences::forgetInstances();

    DatabaseManager::shareInstance();  // the next launch
    EXPECT_EQ(readRows(path).size(), stored + 1);
    EXPECT_EQ(UserInfoManager::deviceId(), deviceId);
    EXPECT_EQ(log.count("delete"), 0);
    EXPECT_TRUE(platform::Preferences::standard()->boolValue("cleanOldData18"));
    DatabaseManager::resetSharedInstance();
  }
}

// The flag of a first launch that could not be written goes to the file
// with the next write of the preferences (at the latest a report's copy of
// the previous sample; samples write none).
TEST_F(DatabaseManagerTest, FirstLaunchFlagThatCouldNotBeSavedIsRetried) {
  const std::string prefsPath = platform::Preferences::standard()->filePath();
  {
    // The lock taken around every write of the preferences cannot be had.
    testsupport::FailingOpen fault(prefsPath + ".lock", EIO, 1);
    DatabaseManager::shareInstance();
    EXPECT_EQ(fault.failures(), 1);
  }
  EXPECT_FALSE(platform::Preferences(prefsPath).boolValue("cleanOldData18"));
  FlowInfoDBModel::saveData({std::make_shared<FlowStatInfo>()}, false);
  FlowInfoDBModel().loadUnreported(10);  // a report's reading
  EXPECT_TRUE(platform::Preferences(prefsPath).boolValue("cleanOldData18"));
}

// A preferences file that cannot be read must not look like a first launch:
// the stored history has not been reported yet.
TEST_F(DatabaseManagerTest, UnreadablePreferencesNeverDeleteTheHistory) {
  const std::string path = DatabaseManager::databasePath();
  const std::string prefsPath = platform::Preferences::standard()->filePath();
  struct Case {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"truncated", [&] { std::filesystem::resize_file(prefsPath, 7); }},
      {"garbage", [&] { std::ofstream(prefsPath, std::ios::trunc) << "\x01\x02 garbage"; }},
      {"empty", [&] { std::ofstream(prefsPath, std::ios::trunc); }},
      {"a folder", [&] { fs::remove(prefsPath); fs::create_directories(prefsPath); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DatabaseManager::shareInstance();
    FlowInfoDBModel::saveData({std::make_shared<FlowStatInfo>()}, false);
    size_t stored = readRows(path).size();
    ASSERT_GT(stored, 0u);
    DatabaseManager::resetSharedInstance();
    platform::Preferences::forgetInstances();
    c.damage();

    testsupport::LogCapture log;
    DatabaseManager::shareInstance();
    EXPECT_EQ(log.count("is unreadable"), 1);
    EXPECT_EQ(log.count("delete file:"), 0);
    EXPECT_EQ(readRows(path).size(), stored) << "history kept";
    EXPECT_TRUE(platform::Preferences::standard()->boolValue("cleanOldData18"));
    // Sampling goes on into the same file.
    FlowInfoDBModel::saveData({std::make_shared<FlowStatInfo>()}, false);
    EXPECT_EQ(readRows(path).size(), stored + 1);
    DatabaseManager::resetSharedInstance();
  }
}

// A damaged file is kept aside and a fresh one made, so sampling resumes.
TEST_F(DatabaseManagerTest, DamagedDatabaseIsKeptAsideAndReplaced) {
  const std::string path = DatabaseManager::databasePath();
  struct Case {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"header truncated", [&] { fs::resize_file(path, 40); }},
      {"not a database", [&] { std::ofstream(path, std::ios::trunc) << std::string(8192, 'x'); }},
      {"FlowInfo of another shape",
       [&] { execSql(path, "drop table FlowInfo; create table FlowInfo (id integer primary key, bytes integer, timestamp real)"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) fs::remove_all(entry.path());
    DatabaseManager::shareInstance();
    FlowInfoDBModel::saveData({std::make_shared<FlowStatInfo>()}, false);
    DatabaseManager::resetSharedInstance();
    c.damage();
    const auto damagedSize = fs::file_size(path);

    testsupport::LogCapture log;
    DatabaseManager::shareInstance();
    EXPECT_EQ(log.count("is damaged"), 1);
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
      std::string name = entry.path().filename();
      if (name.rfind("XQInfo.sqlite.damaged-", 0) == 0 && name.find("-wal") == std::string::npos) kept.push_back(entry);
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(fs::file_size(kept[0]), damagedSize) << "kept as it was";

    FlowInfoDBModel::saveData({std::make_shared<FlowStatInfo>()}, false);
    EXPECT_EQ(readRows(path).size(), 1u) << "a fresh file takes the next sample";
    EXPECT_EQ(log.count("is damaged"), 1);
    DatabaseManager::resetSharedInstance();
  }
}

// Damage found while running: the file is replaced and the failing sample
// goes into the fresh one at once.
TEST_F(DatabaseManagerTest, DamageFoundWhileSamplingIsRecoveredAtOnce) {
  const std::string path = DatabaseManager::databasePath();
  FlowInfoDBModel::saveData({wifiInRecord(100, 1)}, false);
  execSql(path, "alter table FlowInfo rename column wIByte to other");

  testsupport::LogCapture log;
  EXPECT_TRUE(FlowInfoDBModel::saveData({wifiInRecord(300, 2)}, false));
  EXPECT_EQ(log.count("is damaged (FlowInfo has no column wIByte)"), 1);
  EXPECT_TRUE(FlowInfoDBModel::saveData({wifiInRecord(450, 3)}, false));
  auto rows = readRows(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Row{0, 0, 0, 200, 2}));
  EXPECT_EQ(rows[1], (Row{0, 0, 0, 150, 3}));
}

// Write-ahead logging and the index on timestamp, also on a file made before.
TEST_F(DatabaseManagerTest, ExistingFileGetsWalAndTheTimestampIndex) {
  const std::string path = DatabaseManager::databasePath();
  platform::Preferences::standard()->set("cleanOldData18", true);
  fs::create_directories(fs::path(path).parent_path());
  execSql(path, std::string(DatabaseManager::createTableSql()) + "; insert into FlowInfo (wIByte, timestamp) values (7, 1)");
  DatabaseManager::shareInstance();
  EXPECT_EQ(masterSql("FlowInfo_timestamp"), "CREATE INDEX FlowInfo_timestamp on FlowInfo (timestamp)");
  std::string mode;
  DatabaseManager::shareInstance()->queue()->inDatabase([&](platform::Database& db) {
    DatabaseManager::openDatabase(db);
    auto rs = db.executeQuery("pragma journal_mode");
    if (rs && rs->next()) mode = rs->stringForColumn("journal_mode").value_or("");
    DatabaseManager::closeDatabase(db);
  });
  EXPECT_EQ(mode, "wal");
  EXPECT_EQ(readRows(path).size(), 1u);
}

TEST_F(DatabaseManagerTest, SeedIsCopiedOnlyWhenNoFileExists) {
  // A seed with one row.
  std::string seed = bundlePath_ + "/XQInfo.sqlite";
  execSql(seed, std::string(DatabaseManager::createTableSql()) + "; insert into FlowInfo (wIByte, timestamp) values (7, 1)");

  DatabaseManager::shareInstance();
  ASSERT_EQ(readRows(DatabaseManager::databasePath()).size(), 1u);

  // An existing file is never overwritten.
  execSql(DatabaseManager::databasePath(), "insert into FlowInfo (wIByte, timestamp) values (8, 2)");
  DatabaseManager::resetSharedInstance();
  DatabaseManager::shareInstance();
  EXPECT_EQ(readRows(DatabaseManager::databasePath()).size(), 2u);
}

// A file that cannot be opened now is tried again at every use, and said so
// once.
TEST_F(DatabaseManagerTest, AFileThatCannotBeOpenedIsTriedAgainAtEachUse) {
  platform::Preferences::standard()->set("cleanOldData18", true);
  const std::string path = DatabaseManager::databasePath();
  fs::create_directories(path);  // a folder where the file should be
  testsupport::LogCapture log;
  auto manager = DatabaseManager::shareInstance();
  ASSERT_TRUE(manager->queue());

  EXPECT_FALSE(manager->sqlUpdateOperation("delete from FlowInfo", nullptr));
  EXPECT_FALSE(manager->tableSql("FlowInfo"));
  EXPECT_FALSE(FlowInfoDBModel::saveData({std::make_shared<FlowStatInfo>()}, false));
  EXPECT_FALSE(FlowInfoDBModel::getLastCheckInfo()) << "nothing stored, so the previous sample stays";
  EXPECT_EQ(log.count("cannot be opened for writing"), 1);
  EXPECT_EQ(log.count("DB Error"), 0);

  fs::remove(path);
  EXPECT_TRUE(FlowInfoDBModel::saveData({std::make_shared<FlowStatInfo>()}, false));
  EXPECT_EQ(readRows(path).size(), 1u);
  EXPECT_EQ(log.count("is open for writing again"), 1);
}

TEST_F(DatabaseManagerTest, TableSqlBindsTheName) {
  auto manager = DatabaseManager::shareInstance();
  EXPECT_FALSE(manager->tableSql(""));
  EXPECT_FALSE(manager->tableSql("Missing"));
  EXPECT_TRUE(manager->tableSql("FlowInfo"));
  // A name that would change the statement is only ever a name.
  EXPECT_FALSE(manager->tableSql("x' or '1'='1"));
}

TEST_F(DatabaseManagerTest, CreateTableMakesAndExtendsTables) {
  auto manager = DatabaseManager::shareInstance();
  Value description = platform::Dictionary{
      {"tableName", "Person"},
      {"structure", platform::Dictionary{{"name", "text"}, {"age", "integer"}}},
      {"primaryKey", platform::Array{"name", "age"}},
  };
  ASSERT_TRUE(manager->createTable(description));
  EXPECT_EQ(*manager->tableSql("Person"),
            "CREATE TABLE \"Person\"(\"age\" integer, \"name\" text, PRIMARY KEY(\"name\",\"age\"))");

  // Existing columns, and a new one whose name occurs inside another word, are not added.
  description.mutableDictionary()["structure"] =
      platform::Dictionary{{"name", "text"}, {"ag", "integer"}, {"city", "text"}};
  EXPECT_TRUE(manager->createTable(description));
  std::string sql = *manager->tableSql("Person");
  EXPECT_NE(sql.find("\"city\" text"), std::string::npos) << sql;
  EXPECT_EQ(sql.find("\"ag\" integer"), std::string::npos) << sql;

  Value plain = platform::Dictionary{{"tableName", "Plain"}, {"structure", platform::Dictionary{{"v", "real"}}}};
  EXPECT_TRUE(manager->createTable(plain));
  EXPECT_EQ(*manager->tableSql("Plain"), "CREATE TABLE \"Plain\"(\"v\" real)");

  // A hostile table name stays one identifier.
  Value hostile = platform::Dictionary{{"tableName", "t\"; drop table FlowInfo; --"},
                                       {"structure", platform::Dictionary{{"v", "real"}}}};
  EXPECT_TRUE(manager->createTable(hostile));
  EXPECT_TRUE(manager->tableSql("FlowInfo"));
  EXPECT_TRUE(manager->tableSql("t\"; drop table FlowInfo; --"));
}

TEST_F(DatabaseManagerTest, SqlUpdateOperationBindsArgumentsAndLogsFailures) {
  auto manager = DatabaseManager::shareInstance();
  platform::Array args{int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}, 55.5};
  EXPECT_TRUE(manager->sqlUpdateOperation(FlowInfoDBModel::insertSql(), &args));
  auto rows = readRows(DatabaseManager::databasePath());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Row{1, 2, 3, 4, 55.5}));

  testsupport::LogCapture log;
  EXPECT_FALSE(manager->sqlUpdateOperation("insert into Nowhere values (1)", nullptr));
  EXPECT_EQ(log.count("sql is insert into Nowhere values (1) and database errorMessage = no such table: Nowhere"), 1);
}

TEST_F(DatabaseManagerTest, ImagrationFlag) {
  auto manager = DatabaseManager::shareInstance();
  EXPECT_TRUE(manager->shouldImagrationPosition());
  manager->imagrationPositionDone();
  EXPECT_FALSE(manager->shouldImagrationPosition());
}
