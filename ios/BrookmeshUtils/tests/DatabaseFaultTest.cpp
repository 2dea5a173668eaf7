// The traffic database under faults from outside: files replaced under a
// running sampler, tables dropped, a first open that SQLite could grant only
// for reading, a file system that is full at start, a refused statement or
// commit.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "FlowStatisticModel.h"
#include "Rows.h"
#include "UtilsFixture.h"
#include "foundation/Container.h"
#include "foundation/Preferences.h"
#include "testsupport/SqliteOpenFault.h"
#include "testsupport/SqliteWriteFault.h"

namespace fs = std::filesystem;

class DatabaseFaultTest : public UtilsTest {
 protected:
  void SetUp() override {
    UtilsTest::SetUp();
    sampler_ = std::make_shared<FlowStatisticModel>();
  }

  // One sample whose Wi-Fi counter grew by `grown` since the last one.
  bool sample(uint32_t grown = 100) {
    wifiIn_ += grown;
    interfaces_ = std::vector<platform::InterfaceEntry>{link("en0", wifiIn_, 0)};
    sampler_->checkFlow();
    return sampler_->lastSampleStored();
  }

  double storedWifi() {
    double sum = 0;
    for (const Row& row : readRows(DatabaseManager::databasePath())) sum += row.wI;
    return sum;
  }

  std::shared_ptr<FlowStatisticModel> sampler_;
  uint32_t wifiIn_ = 1000;
};

// The log and its index removed or replaced while the sampler runs: no
// sample is lost, and storing goes on in a file others can read.
TEST_F(DatabaseFaultTest, LogAndIndexReplacedUnderARunningSampler) {
  const std::string path = DatabaseManager::databasePath();
  struct Case {
    const char* what;
    std::function<void()> replace;
  } cases[] = {
      {"both removed", [&] { fs::remove(path + "-wal"), fs::remove(path + "-shm"); }},
      {"both replaced by empty files",
       [&] {
         fs::remove(path + "-wal"), fs::remove(path + "-shm");
         std::ofstream(path + "-wal"), std::ofstream(path + "-shm");
       }},
      {"both replaced by garbage",
       [&] {
         fs::remove(path + "-wal"), fs::remove(path + "-shm");
         std::ofstream(path + "-wal") << std::string(70000, 'w');
         std::ofstream(path + "-shm") << std::string(32768, 's');
       }},
      {"both replaced by another reader's fresh ones",
       [&] {
         fs::remove(path + "-wal"), fs::remove(path + "-shm");
         readRows(path);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DatabaseManager::resetSharedInstance();
    FlowInfoDBModel::saveLastCheckInfo(nullptr);
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) fs::remove_all(entry.path());
    ASSERT_TRUE(sample());  // the first sample stores no traffic
    ASSERT_TRUE(sample());
    ASSERT_TRUE(sample());
    c.replace();

    testsupport::LogCapture log;
    EXPECT_TRUE(sample());
    EXPECT_TRUE(sample());
    EXPECT_EQ(log.count("was removed or replaced; opened it again"), 1);
    EXPECT_EQ(readRows(path).size(), 5u) << "rows stored before, in the old log, are kept too";
    EXPECT_EQ(storedWifi(), 400);
  }
}

// Tables dropped from outside are made again by the next statement that
// misses them; the sample it was storing is stored.
TEST_F(DatabaseFaultTest, MissingTablesAreMadeAgainOnDemand) {
  const std::string path = DatabaseManager::databasePath();
  ASSERT_TRUE(sample());
  ASSERT_TRUE(sample());
  execSql(path, "drop table FlowInfo; drop table ReportCutoff");

  testsupport::LogCapture log;
  EXPECT_TRUE(sample());
  EXPECT_EQ(log.count("opened it again, with its tables"), 1);
  EXPECT_EQ(readRows(path).size(), 1u);
  EXPECT_EQ(storedWifi(), 100) << "the interval since the last stored sample";
  EXPECT_TRUE(DatabaseManager::shareInstance()->tableSql("ReportCutoff"));
  EXPECT_TRUE(sample());
  EXPECT_EQ(readRows(path).size(), 2u);
}

// Every query of the library recovers the same way: tables dropped from
// outside are made again and the query gets its answer.
TEST_F(DatabaseFaultTest, EveryQueryMakesDroppedTablesAgain) {
  const std::string path = DatabaseManager::databasePath();
  struct Case {
    const char* query;
    std::function<bool()> answers;
  } cases[] = {
      {"getData", [] { return FlowInfoDBModel().getData({}, {}).value_or(FlowStatInfoList(1)).empty(); }},
      {"loadFlowCount",
       [] {
         bool called = false;
         FlowInfoDBModel().loadFlowCount(0, 0, [&](double total, double) { called = total == 0; });
         return called;
       }},
      {"loadUnreported", [] { return FlowInfoDBModel().loadUnreported(10).mark.has_value(); }},
      {"sqlUpdateOperation",
       [] {
         return DatabaseManager::shareInstance()->sqlUpdateOperation("insert into FlowInfo (timestamp) values (1)",
                                                                     nullptr);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ASSERT_TRUE(sample());
    execSql(path, "drop table FlowInfo; drop table ReportCutoff");

    testsupport::LogCapture log;
    EXPECT_TRUE(c.answers());
    EXPECT_EQ(log.count("opened it again, with its tables"), 1);
  }
}

// An open that SQLite could grant only for reading is no database: each
// sample tries again, says so once, and the first writable open stores.
TEST_F(DatabaseFaultTest, AFirstOpenGrantedOnlyForReadingIsTriedAgainAtTheNextSample) {
  testsupport::SqliteOpenFault fault;
  fault.failNextWritableOpens(3);  // the manager's open and two samples
  testsupport::LogCapture log;
  EXPECT_FALSE(sample());
  EXPECT_FALSE(sample());
  EXPECT_EQ(fault.failedOpens(), 3);
  EXPECT_TRUE(sample());
  EXPECT_TRUE(sample());
  EXPECT_EQ(log.count("cannot be opened for writing"), 1);
  EXPECT_EQ(log.count("traffic sample not stored"), 1);
  EXPECT_EQ(log.count("traffic samples are stored again"), 1);
  EXPECT_EQ(log.count("readonly"), 0) << "no write was tried through a read-only handle";
  auto rows = readRows(DatabaseManager::databasePath());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].wI, 100);
}

// A file system that is full when the app starts: no table can be made.
// Once space is back, the next sample makes the tables and is stored.
TEST_F(DatabaseFaultTest, ARootFullAtStartStoresOnceSpaceIsBack) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs for the Documents folder needs root";
  const std::string documents = platform::Container::documentsPath();
  fs::create_directories(documents);
  if (::mount("tmpfs", documents.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{documents};
  const std::string filler = documents + "/filler";
  {
    std::ofstream out(filler, std::ios::binary);
    std::string block(4096, 'f');
    while (out.write(block.data(), block.size())) {
    }
  }

  testsupport::LogCapture log;
  EXPECT_FALSE(sample());
  EXPECT_FALSE(sample());
  EXPECT_EQ(log.count("traffic sample not stored"), 1);
  EXPECT_TRUE(readRows(DatabaseManager::databasePath()).empty());

  fs::remove(filler);
  EXPECT_TRUE(sample());
  EXPECT_TRUE(sample());
  auto rows = readRows(DatabaseManager::databasePath());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].wI, 100);
}

// A row and the previous sample it moved past are one transaction: when any
// part is refused, neither changes (in the file or in the preferences), and
// the refused interval's traffic goes into the next stored row.
TEST_F(DatabaseFaultTest, ARowAndItsPreviousSampleAreStoredOrRefusedTogether) {
  const std::string path = DatabaseManager::databasePath();
  testsupport::SqliteWriteFault writeFault;  // before the connection opens
  auto refuseBy = [&](const char* table) {
    return std::string("create trigger refuse before insert on ") + table +
           " begin select raise(abort, 'refused'); end";
  };
  struct Case {
    const char* what;
    std::function<void()> refuse, allow;
    std::string failedSql;
  } cases[] = {
      {"the row's insert", [&] { execSql(path, refuseBy("FlowInfo")); }, [&] { execSql(path, "drop trigger refuse"); },
       FlowInfoDBModel::insertSql()},
      {"the previous sample's statement", [&] { execSql(path, refuseBy("PreviousSample")); },
       [&] { execSql(path, "drop trigger refuse"); }, PreviousSample::storeSql()},
      {"the commit", [&] { writeFault.arm(); }, [&] { writeFault.disarm(); }, "commit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DatabaseManager::resetSharedInstance();
    FlowInfoDBModel::saveLastCheckInfo(nullptr);
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) fs::remove_all(entry.path());
    ASSERT_TRUE(sample());
    ASSERT_TRUE(sample());
    const KeptSample kept = readKeptSample(path);
    ASSERT_EQ(kept, (KeptSample{2, static_cast<double>(wifiIn_)}));
    const platform::Value keptInPreferences = platform::Preferences::standard()->object("LAST_CHECK_INFO");

    c.refuse();
    testsupport::LogCapture log;
    EXPECT_FALSE(sample());
    EXPECT_EQ(log.count("sql is " + c.failedSql + " and database errorMessage = "), 1);
    EXPECT_EQ(readRows(path).size(), 2u);
    EXPECT_EQ(readKeptSample(path), kept);
    EXPECT_EQ(platform::Preferences::standard()->object("LAST_CHECK_INFO"), keptInPreferences);

    c.allow();
    EXPECT_TRUE(sample());
    ASSERT_EQ(readRows(path).size(), 3u);
    EXPECT_EQ(readRows(path)[2].wI, 200) << "the refused interval and this one";
    EXPECT_EQ(readKeptSample(path), (KeptSample{3, static_cast<double>(wifiIn_)}));
  }
  EXPECT_GT(writeFault.failedWrites(), 0);
}
