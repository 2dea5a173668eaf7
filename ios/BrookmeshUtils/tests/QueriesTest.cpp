/*
 * Tests FlowInfoDBModel's reads from the FlowInfo table: rows go straight into the database file
 * by SQL, then loadData, getData and loadFlowCount are checked for range filters, order, column
 * mapping, refusal of a nested load and the cellular sum. SetUp makes the shared manager first, so
 * the file and table exist before any insert.
 */
#include <gtest/gtest.h>

#include "FlowInfoDBModel.h"
#include "Rows.h"
#include "UtilsFixture.h"

class QueriesTest : public UtilsTest {
 protected:
  void SetUp() override {
    UtilsTest::SetUp();
    DatabaseManager::shareInstance();
  }
  // The column list puts cellular before Wi-Fi, so every values tuple in these tests follows mO,
  // mI, wO, wI, timestamp.
  void insert(const std::string& values) {
    execSql(DatabaseManager::databasePath(),
            "insert into FlowInfo (mOByte,mIByte,wOByte,wIByte,timestamp) values " + values);
  }
  static std::vector<double> times(const FlowStatInfoList& list) {
    std::vector<double> t;
    for (const auto& r : list) t.push_back(r->timestamp.date().timeIntervalSince1970());
    return t;
  }
};

TEST_F(QueriesTest, RowsOfARangeOldestFirstWithStrictBounds) {
  insert("(1,1,1,1,200), (2,2,2,2,100), (3,3,3,3,150.5), (4,4,4,4,99), (5,5,5,5,201)");
  FlowInfoDBModel model;
  std::vector<double> seen;
  // Rows at exactly 100 and 200 are left out, so both bounds are strict; the row at 99, which
  // meets the second list's condition, is absent as well.
  model.loadData({"timestamp > 100.000000", "timestamp < 200.000000"}, {"timestamp < 100.000000"},
                 [&](const std::shared_ptr<FlowStatInfoList>& list) { seen = times(*list); });
  EXPECT_EQ(seen, (std::vector<double>{150.5}));

  // With no conditions every row comes back sorted by timestamp ascending, whatever the insert
  // order.
  model.loadData({}, {}, [&](const std::shared_ptr<FlowStatInfoList>& list) { seen = times(*list); });
  EXPECT_EQ(seen, (std::vector<double>{99, 100, 150.5, 200, 201}));
}

TEST_F(QueriesTest, RowRecordsCarryTheirColumns) {
  insert("(NULL, 20, 30, 40, 100.5)");
  FlowInfoDBModel model;
  auto rows = model.getData({}, {});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const auto& r = *rows->front();
  // A NULL column stays a null Value rather than 0, and toDict then leaves its key out.
  EXPECT_TRUE(r.mOBytes.isNull());
  EXPECT_EQ(r.mIBytes.intValue(), 20);
  EXPECT_EQ(r.wOBytes.intValue(), 30);
  EXPECT_EQ(r.wIBytes.intValue(), 40);
  EXPECT_DOUBLE_EQ(r.timestamp.date().timeIntervalSince1970(), 100.5);
  // carrierName has no column in FlowInfo, so a loaded row keeps it null.
  EXPECT_TRUE(r.carrierName.isNull());
  auto dict = r.toDict();
  EXPECT_FALSE(dict.has("mOBytes"));
  EXPECT_TRUE(dict["timestamp"].isDate());
}

TEST_F(QueriesTest, TheListIsTheModelsOwnArray) {
  insert("(1,1,1,1,10), (2,2,2,2,20)");
  FlowInfoDBModel model;
  std::shared_ptr<FlowStatInfoList> first;
  model.loadData({"timestamp < 15.000000"}, {}, [&](const std::shared_ptr<FlowStatInfoList>& list) { first = list; });
  ASSERT_EQ(first->size(), 1u);
  model.loadData({}, {}, [](const std::shared_ptr<FlowStatInfoList>&) {});
  // The model refills one list of its own, so the pointer kept from the first load now holds both
  // rows.
  EXPECT_EQ(first, model.list());
  EXPECT_EQ(first->size(), 2u);
}

TEST_F(QueriesTest, ALoadInsideALoadsCallbackIsRefused) {
  struct Delegate : DatabaseModelDelegate {
    std::vector<std::string> events;
    void dataBaseModelDidStarted(DatabaseModel&) override { events.push_back("started"); }
    void dataBaseModelDidLoad(const std::shared_ptr<FlowStatInfoList>& l) override {
      events.push_back("loaded " + std::to_string(l->size()));
    }
    void dataBaseModelDidFailed(const platform::Error& e) override {
      events.push_back("failed " + e.domain + " " + std::to_string(e.code) + " " +
                       platform::Value(e.userInfo)["description"].text());
    }
  } delegate;
  insert("(1,1,1,1,10)");
  FlowInfoDBModel model(&delegate);
  int innerCalls = 0;
  model.loadData({}, {}, [&](const std::shared_ptr<FlowStatInfoList>&) {
    EXPECT_TRUE(model.isLoading());
    // The nested load is refused at once: the delegate gets "failed modelLoadFail -1 already
    // loading" before the outer load's "loaded 1", and the inner callback never runs.
    model.loadData({}, {}, [&](const std::shared_ptr<FlowStatInfoList>&) { innerCalls++; });
  });
  EXPECT_EQ(innerCalls, 0);
  EXPECT_FALSE(model.isLoading());
  EXPECT_EQ(delegate.events,
            (std::vector<std::string>{"started", "failed modelLoadFail -1 already loading", "loaded 1"}));
}

TEST_F(QueriesTest, CellularSumAndFirstTimeOfARange) {
  // mO, mI, wO, wI, timestamp
  insert("(10, 1, 500, 500, 50), (20, 2, 0, 0, 100), (30, 3, 0, 0, 150), (NULL, 4, 0, 0, 180), (40, 4, 0, 0, 200)");
  struct Case {
    double start, end;
    double total, first;
  } cases[] = {
      {0, 0, 11 + 22 + 33 + 44, 50},   // whole table; the NULL row adds nothing
      {0, 200, 11 + 22 + 33, 50},      // only before 200
      {100, 0, 33 + 44, 150},          // only after 100
      {100, -5, 33 + 44, 150},         // a negative bound is ignored
      {-1, -1, 11 + 22 + 33 + 44, 50},
      {100, 200, 33, 150},             // strict on both sides
      {300, 400, 0, 0},                // no rows
  };
  // One model serves every case, so each call must reset what the previous one reported.
  FlowInfoDBModel model;
  for (const auto& c : cases) {
    double total = -1, first = -1;
    model.loadFlowCount(c.start, c.end, [&](double t, double f) {
      total = t;
      first = f;
    });
    EXPECT_EQ(total, c.total) << c.start << ".." << c.end;
    EXPECT_EQ(first, c.first) << c.start << ".." << c.end;
  }
}

TEST_F(QueriesTest, CellularSumIgnoresWifiAndNeverGoesBelowZero) {
  insert("(0, 0, 900, 900, 10)");
  FlowInfoDBModel model;
  double total = -1, first = -1;
  // 900 Wi-Fi bytes each way count nothing, yet the row still gives the first time, 10.
  model.loadFlowCount(0, 0, [&](double t, double f) { total = t, first = f; });
  EXPECT_EQ(total, 0);
  EXPECT_EQ(first, 10);

  // The rows now sum to 0 + (-500) = -500, which is reported as 0.
  insert("(-500, 0, 0, 0, 20)");
  model.loadFlowCount(0, 0, [&](double t, double) { total = t; });
  EXPECT_EQ(total, 0);
}
