/*
 * Exercises the SQLite-backed Database and its ResultSet end to end against real files in a fresh
 * temporary folder: binding each kind of Value, reading columns by name and by index, error codes
 * and messages, transactions, closing, open options and faults, error classification and busy-lock
 * retry. Most tests use the DatabaseTest fixture, whose connection SetUp opens before each test
 * body. The DatabaseOpen and DatabaseErrors tests build their own Database so they control whether
 * and how it opens. BusyTest pairs two connections on one file, one of them holding an exclusive
 * lock. Table-driven tests loop over case arrays, and SCOPED_TRACE names the case that failed.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "database/Database.h"
#include "database/ResultSet.h"
#include "testsupport/LogCapture.h"
#include "testsupport/SqliteOpenFault.h"

using platform::Array;
using platform::Bytes;
using platform::Database;
using platform::Date;
using platform::ResultSet;
using platform::Value;

namespace {

// Makes a uniquely named folder under the system temp directory when constructed and removes it
// with everything in it when destroyed, so each test's database files go away afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dbtest.XXXXXX").string();
    // mkdtemp replaces the six X characters in the buffer itself and returns that buffer, so path_
    // gets the name of the folder it created.
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  // Joins a name onto the folder with a slash; the path need not exist yet.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Gives each test a connection to test.sqlite in its own temp folder; SetUp asserts that open
// succeeds before the body runs.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db.open()); }

  // folder is declared before db, so it is built first and its path is ready for db's initializer;
  // members are destroyed in reverse, so db is gone before the folder is removed.
  TempFolder folder;
  Database db{folder.file("test.sqlite")};
};

// One row of the binding table: the Value to bind, the storage class that typeof() should report
// for it, and a check run on the selected row.
struct BindCase {
  const char* name;
  Value value;
  const char* storedType;  // SQLite's typeof() of the stored value
  std::function<void(const ResultSet&)> check;
};

TEST_F(DatabaseTest, BindsEveryKindOfValue) {
  // Booleans are stored as the integers 1 and 0, and a float and a Date are stored as reals, the
  // Date by its seconds value 1700000000.5. Empty text and empty bytes keep the text and blob
  // types rather than becoming null. The large integer is above 2^53, so it comes back unchanged
  // only if it is bound as a 64-bit integer and not through a double. The text with a zero checks
  // that all 3 bytes are bound and read back.
  const BindCase cases[] = {
      {"null", Value(), "null",
       [](const ResultSet& rs) { EXPECT_TRUE(rs.columnIsNull("v")); }},
      {"true", Value(true), "integer",
       [](const ResultSet& rs) { EXPECT_EQ(rs.longLongIntForColumn("v"), 1); }},
      {"false", Value(false), "integer",
       [](const ResultSet& rs) { EXPECT_EQ(rs.longLongIntForColumn("v"), 0); }},
      {"large integer", Value(int64_t{9007199254740993}), "integer",
       [](const ResultSet& rs) { EXPECT_EQ(rs.longLongIntForColumn("v"), 9007199254740993); }},
      {"negative integer", Value(-42), "integer",
       [](const ResultSet& rs) { EXPECT_EQ(rs.longLongIntForColumn("v"), -42); }},
      {"double", Value(1234.5678), "real",
       [](const ResultSet& rs) { EXPECT_DOUBLE_EQ(rs.doubleForColumn("v"), 1234.5678); }},
      {"float", Value(72.5f), "real",
       [](const ResultSet& rs) { EXPECT_DOUBLE_EQ(rs.doubleForColumn("v"), 72.5); }},
      {"text", Value("流量 flow"), "text",
       [](const ResultSet& rs) { EXPECT_EQ(rs.stringForColumn("v"), "流量 flow"); }},
      {"empty text", Value(""), "text",
       [](const ResultSet& rs) { EXPECT_EQ(rs.stringForColumn("v"), ""); }},
      {"text with a zero", Value(std::string("a\0b", 3)), "text",
       [](const ResultSet& rs) { EXPECT_EQ(rs.stringForColumn("v"), std::string("a\0b", 3)); }},
      {"bytes", Value(Bytes{0, 1, 0, 255}), "blob",
       [](const ResultSet& rs) { EXPECT_EQ(rs.bytesForColumn("v"), (Bytes{0, 1, 0, 255})); }},
      {"empty bytes", Value(Bytes{}), "blob",
       [](const ResultSet& rs) { EXPECT_EQ(rs.bytesForColumn("v"), Bytes{}); }},
      {"date", Value(Date(1700000000.5)), "real",
       [](const ResultSet& rs) { EXPECT_DOUBLE_EQ(rs.doubleForColumn("v"), 1700000000.5); }},
  };
  // No declared type, so SQLite keeps each value as it was bound.
  ASSERT_TRUE(db.executeUpdate("create table t (id integer primary key, v)"));
  // The table is emptied each round, so the query sees only the row inserted for this case; the
  // final next() returning false confirms that.
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db.executeUpdate("delete from t"));
    ASSERT_TRUE(db.executeUpdate("insert into t (v) values (?)", {c.value}));
    // typeof(v) is aliased as type so the reader can fetch it by name next to v.
    auto rs = db.executeQuery("select typeof(v) as type, v from t");
    ASSERT_TRUE(rs);
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->stringForColumn("type"), c.storedType);
    c.check(*rs);
    EXPECT_FALSE(rs->next());
  }
}

TEST_F(DatabaseTest, BindsSeveralArgumentsInOrder) {
  ASSERT_TRUE(db.executeUpdate("create table t (a, b, c)"));
  // The braced list binds 1, "two" and 3.5 to the three placeholders from left to right; the query
  // then finds the row by the first two.
  ASSERT_TRUE(db.executeUpdate("insert into t values (?, ?, ?)", {1, "two", 3.5}));
  auto rs = db.executeQuery("select * from t where a = ? and b = ?", {1, "two"});
  ASSERT_TRUE(rs && rs->next());
  EXPECT_DOUBLE_EQ(rs->doubleForColumn("c"), 3.5);
  // Index 2 counts from zero, so it is column c and reads the same value as the name does.
  EXPECT_DOUBLE_EQ(rs->doubleForColumnIndex(2), 3.5);
}

TEST_F(DatabaseTest, ColumnsReadByNameTreatNullAndMissingAlike) {
  ASSERT_TRUE(db.executeUpdate(
      "create table FlowInfo (id integer primary key, mOByte integer, mIByte integer, "
      "timestamp integer)"));
  // The null Value stores mOByte as null; 12.75 goes into an integer-typed column, where SQLite
  // keeps it as a real because it has a fractional part.
  ASSERT_TRUE(db.executeUpdate("insert into FlowInfo (mOByte, mIByte, timestamp) values (?, ?, ?)",
                               {Value(), 12.75, 1700000000.5}));
  auto rs = db.executeQuery("select * from FlowInfo");
  ASSERT_TRUE(rs && rs->next());

  // A null column reads as 0 through the numeric accessors and as nullopt through the string one,
  // so only columnIsNull or the string reader tells null from zero.
  EXPECT_TRUE(rs->columnIsNull("mOByte"));
  EXPECT_EQ(rs->longLongIntForColumn("mOByte"), 0);
  EXPECT_EQ(rs->stringForColumn("mOByte"), std::nullopt);

  // carrierName is not in the result at all, yet every accessor answers for it as it would for a
  // null column instead of failing.
  EXPECT_FALSE(rs->hasColumn("carrierName"));
  EXPECT_TRUE(rs->columnIsNull("carrierName"));
  EXPECT_EQ(rs->stringForColumn("carrierName"), std::nullopt);
  EXPECT_EQ(rs->doubleForColumn("carrierName"), 0);

  // A real kept in an integer column reads as its integer part.
  EXPECT_FALSE(rs->columnIsNull("mIByte"));
  EXPECT_EQ(rs->longLongIntForColumn("mIByte"), 12);
  EXPECT_DOUBLE_EQ(rs->doubleForColumn("timestamp"), 1700000000.5);
  // Column names are SQL names: case does not matter.
  EXPECT_TRUE(rs->hasColumn("TIMESTAMP"));
  EXPECT_DOUBLE_EQ(rs->doubleForColumn("TimeStamp"), 1700000000.5);
  // An index past the last column reads as 0, as a missing name does.
  EXPECT_EQ(rs->doubleForColumnIndex(99), 0);
  EXPECT_FALSE(rs->next());
}

TEST_F(DatabaseTest, NothingReadsBeforeTheFirstRowOrAfterClose) {
  ASSERT_TRUE(db.executeUpdate("create table t (v)"));
  ASSERT_TRUE(db.executeUpdate("insert into t values (7)"));
  auto rs = db.executeQuery("select v from t");
  ASSERT_TRUE(rs);
  // Before the first next() there is no current row, so the column reads as null even though the
  // table holds a row.
  EXPECT_TRUE(rs->columnIsNull("v"));
  ASSERT_TRUE(rs->next());
  EXPECT_EQ(rs->longLongIntForColumn("v"), 7);
  rs->close();
  EXPECT_TRUE(rs->isClosed());
  EXPECT_FALSE(rs->next());
  // After close() there is again no row to read, so the column reads as null.
  EXPECT_TRUE(rs->columnIsNull("v"));
}

TEST_F(DatabaseTest, SumOfNoRowsReadsAsZero) {
  ASSERT_TRUE(db.executeUpdate("create table t (v integer)"));
  // sum() over no rows still returns one row, holding null, and the double accessor reads that as
  // 0.
  auto rs = db.executeQuery("select sum(v) from t");
  ASSERT_TRUE(rs && rs->next());
  EXPECT_EQ(rs->doubleForColumnIndex(0), 0);
}

// One failing statement: its SQL and bound arguments, the SQLite result code expected from
// lastErrorCode, and a fragment that must appear in the error message.
struct FailureCase {
  const char* name;
  const char* sql;
  Array args;
  int expectedCode;
  const char* messagePart;
};

TEST_F(DatabaseTest, FailedStatementsReportTheirError) {
  ASSERT_TRUE(db.executeUpdate("create table t (id integer primary key, v text not null)"));
  ASSERT_TRUE(db.executeUpdate("insert into t values (1, 'a')"));
  // The UNIQUE case reuses id 1, which was inserted above. The two argument-count cases expect
  // SQLITE_RANGE: one argument for two placeholders, and one argument for a statement that has
  // none.
  const FailureCase cases[] = {
      {"syntax", "insert into t valuse (2, 'b')", {}, SQLITE_ERROR, "syntax error"},
      {"missing table", "insert into nowhere values (1)", {}, SQLITE_ERROR, "no such table"},
      {"constraint", "insert into t values (1, 'b')", {}, SQLITE_CONSTRAINT, "UNIQUE"},
      {"null into not null", "insert into t values (?, ?)", {2, Value()}, SQLITE_CONSTRAINT,
       "NOT NULL"},
      {"too few arguments", "insert into t values (?, ?)", {3}, SQLITE_RANGE, "1 arguments"},
      {"too many arguments", "insert into t values (4, 'd')", {4}, SQLITE_RANGE, "0 parameters"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, so contains() checks that this failure logged its own SQL.
    testsupport::LogCapture log;
    EXPECT_FALSE(db.executeUpdate(c.sql, c.args));
    EXPECT_EQ(db.lastErrorCode(), c.expectedCode);
    EXPECT_NE(db.lastErrorMessage().find(c.messagePart), std::string::npos)
        << db.lastErrorMessage();
    EXPECT_EQ(db.lastError().code, c.expectedCode);
    // lastError() must carry the same code and message that the separate accessors report.
    EXPECT_EQ(db.lastError().description, db.lastErrorMessage());
    EXPECT_TRUE(log.contains(c.sql));
  }
  // A query that fails returns a null result set and sets the error as a failed update does.
  EXPECT_EQ(db.executeQuery("select * from nowhere"), nullptr);
  EXPECT_EQ(db.lastErrorCode(), SQLITE_ERROR);

  // The next statement that works clears the error.
  ASSERT_TRUE(db.executeUpdate("insert into t values (5, 'e')"));
  EXPECT_EQ(db.lastErrorCode(), 0);
  auto rs = db.executeQuery("select count(*) from t");
  ASSERT_TRUE(rs && rs->next());
  EXPECT_EQ(rs->doubleForColumnIndex(0), 2);  // no failed statement left a row
}

// A rolled-back transaction leaves nothing of its statements; rolling back
// keeps the error that led to it, and with nothing open it is harmless.
TEST_F(DatabaseTest, ATransactionIsKeptOrUndoneAsAWhole) {
  ASSERT_TRUE(db.executeUpdate("create table t (id integer primary key)"));
  // Reads count(*) by its column name; -1 marks a query that failed or gave no row, which is
  // distinct from an empty table.
  auto count = [&] {
    auto rs = db.executeQuery("select count(*) from t");
    return rs && rs->next() ? rs->longLongIntForColumn("count(*)") : -1;
  };
  ASSERT_TRUE(db.beginTransaction());
  EXPECT_TRUE(db.inTransaction());
  ASSERT_TRUE(db.executeUpdate("insert into t values (1)"));
  // The duplicate key fails inside the transaction and sets SQLITE_CONSTRAINT, which the rollback
  // below leaves in place.
  EXPECT_FALSE(db.executeUpdate("insert into t values (1)"));
  EXPECT_TRUE(db.rollback());
  EXPECT_EQ(db.lastErrorCode(), SQLITE_CONSTRAINT);
  EXPECT_FALSE(db.inTransaction());
  // The insert that succeeded before the failure is undone too, so the count is 0.
  EXPECT_EQ(count(), 0);
  // A second rollback, with no transaction open, still reports success.
  EXPECT_TRUE(db.rollback());

  ASSERT_TRUE(db.beginTransaction());
  ASSERT_TRUE(db.executeUpdate("insert into t values (2)"));
  ASSERT_TRUE(db.commit());
  EXPECT_FALSE(db.inTransaction());
  EXPECT_EQ(count(), 1);
}

TEST_F(DatabaseTest, StatementsOnAClosedConnectionFail) {
  ASSERT_TRUE(db.close());
  EXPECT_FALSE(db.hasOpenHandle());
  // Closing a connection that is already closed succeeds again.
  EXPECT_TRUE(db.close());
  EXPECT_FALSE(db.executeUpdate("create table t (v)"));
  // A statement on a closed connection fails with SQLITE_MISUSE and a fixed message.
  EXPECT_EQ(db.lastErrorCode(), SQLITE_MISUSE);
  EXPECT_EQ(db.lastErrorMessage(), "database is not open");
  EXPECT_EQ(db.executeQuery("select 1"), nullptr);
}

TEST_F(DatabaseTest, CloseEndsOpenResultSets) {
  ASSERT_TRUE(db.executeUpdate("create table t (v)"));
  ASSERT_TRUE(db.executeUpdate("insert into t values (1), (2)"));
  auto first = db.executeQuery("select v from t");
  auto second = db.executeQuery("select count(*) from t");
  // first has stepped onto a row and second has not stepped at all; close must end both.
  ASSERT_TRUE(first && first->next());
  ASSERT_TRUE(second);
  // close succeeds although two result sets are still alive, and neither can step afterwards.
  ASSERT_TRUE(db.close());
  EXPECT_TRUE(first->isClosed());
  EXPECT_FALSE(first->next());
  EXPECT_FALSE(second->next());
  // The connection opens again and the data is still there.
  ASSERT_TRUE(db.open());
  auto rs = db.executeQuery("select count(*) from t");
  ASSERT_TRUE(rs && rs->next());
  EXPECT_EQ(rs->doubleForColumnIndex(0), 2);
}

TEST(DatabaseOpen, OpenFailsForAFileInAMissingFolder) {
  TempFolder folder;
  testsupport::LogCapture log;
  // The folder named missing does not exist, so the file cannot be created there; the log must
  // name the path.
  Database db(folder.file("missing/test.sqlite"));
  EXPECT_FALSE(db.open());
  EXPECT_FALSE(db.hasOpenHandle());
  EXPECT_EQ(db.lastErrorCode(), SQLITE_CANTOPEN);
  EXPECT_TRUE(log.contains("missing/test.sqlite"));
}

TEST(DatabaseOpen, ReadOnlyOpenDoesNotCreateTheFile) {
  TempFolder folder;
  Database db(folder.file("test.sqlite"));
  // A read-only open never creates the file, so a path that does not exist fails and leaves
  // nothing behind.
  EXPECT_FALSE(db.open(Database::kReadOnly));
  EXPECT_FALSE(std::filesystem::exists(db.path()));
}

// SQLite grants a failed open for writing as one for reading; such a handle
// would fail every write, so the open fails and can be tried again.
TEST(DatabaseOpen, AnOpenForWritingGrantedOnlyForReadingFails) {
  TempFolder folder;
  Database db(folder.file("test.sqlite"));
  ASSERT_TRUE(db.open());
  ASSERT_TRUE(db.executeUpdate("create table t (x)"));
  ASSERT_TRUE(db.close());

  testsupport::SqliteOpenFault fault;
  // The fault covers exactly one writable open; failedOpens counts how many opens it turned into
  // failures.
  fault.failNextWritableOpens(1);
  EXPECT_FALSE(db.open());
  EXPECT_FALSE(db.hasOpenHandle());
  EXPECT_EQ(db.lastErrorCode(), SQLITE_READONLY);
  EXPECT_EQ(fault.failedOpens(), 1);
  // With the fault used up, a plain open succeeds and writes work.
  ASSERT_TRUE(db.open());
  EXPECT_TRUE(db.executeUpdate("insert into t values (1)"));
  // Opening a connection that is already open succeeds, even when read-only is asked for.
  EXPECT_TRUE(db.open(Database::kReadOnly)) << "already open";
}

std::string pragmaText(Database& db, const std::string& name) {
  auto rs = db.executeQuery("pragma " + name);
  if (!rs || !rs->next()) return "";
  return rs->stringForColumn(name).value_or("");
}

// The journal and durability are options of the open; SQLite's own stay
// when none is asked for.
TEST(DatabaseOpen, OptionsSetTheJournalAndTheDurability) {
  struct Case {
    const char* name;
    Database::OpenOptions options;
    const char* journalMode;
    const char* synchronous;  // 0 off, 1 normal, 2 full
  };
  // The defaults case expects delete journaling and full durability (2), which are SQLite's own
  // settings; serialized alone leaves the journal mode as it is.
  const Case cases[] = {
      {"defaults", {}, "delete", "2"},
      {"write-ahead log, normal", {.writeAheadLog = true, .synchronous = Database::Synchronous::Normal}, "wal", "1"},
      {"serialized, off", {.serialized = true, .synchronous = Database::Synchronous::Off}, "delete", "0"},
      {"full", {.synchronous = Database::Synchronous::Full}, "delete", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    Database db(folder.file("test.sqlite"));
    ASSERT_TRUE(db.open(c.options));
    EXPECT_EQ(pragmaText(db, "journal_mode"), c.journalMode);
    EXPECT_EQ(pragmaText(db, "synchronous"), c.synchronous);
    EXPECT_EQ(db.lastErrorCode(), 0);
  }
}

TEST(DatabaseOpen, AQuietOpenKeepsTheErrorButLogsNothing) {
  TempFolder folder;
  testsupport::LogCapture log;
  Database db(folder.file("missing/test.sqlite"));
  // quiet stops the log line, yet lastErrorCode and lastErrorMessage still carry SQLite's failure;
  // the count looks for the "DB Error" text in the log.
  EXPECT_FALSE(db.open({.quiet = true}));
  EXPECT_EQ(db.lastErrorCode(), SQLITE_CANTOPEN);
  EXPECT_EQ(db.lastErrorMessage(), "unable to open database file");
  EXPECT_EQ(log.count("DB Error"), 0);
}

TEST(DatabaseOpen, NoticesTheFileWasMovedAway) {
  TempFolder folder;
  Database db(folder.file("test.sqlite"));
  // Before any open, fileHasMoved reports false.
  EXPECT_FALSE(db.fileHasMoved()) << "not open";
  ASSERT_TRUE(db.open());
  // The write puts content in the file before it is renamed while the connection is open.
  ASSERT_TRUE(db.executeUpdate("create table t (v)"));
  EXPECT_FALSE(db.fileHasMoved());
  std::filesystem::rename(db.path(), folder.file("elsewhere.sqlite"));
  EXPECT_TRUE(db.fileHasMoved());
}

// The kind of a failure decides how a caller recovers from it.
TEST(DatabaseErrors, LastErrorIsClassified) {
  // Each case runs fail on a new Database in a new folder and expects exactly the listed
  // classifications of the resulting error to be true.
  struct Case {
    const char* name;
    std::function<void(TempFolder&, Database&)> fail;
    bool damage;
    bool missingTable;
    bool newConnection;
  };
  const Case cases[] = {
      {"not a database",
       [](TempFolder& folder, Database& db) {
         // Plain text is written before the open, so the open succeeds and the failure comes from
         // the first statement that reads the file.
         std::FILE* file = std::fopen(folder.file("test.sqlite").c_str(), "w");
         std::fputs("this is not a database file, only words that fill the header page", file);
         std::fclose(file);
         ASSERT_TRUE(db.open());
         EXPECT_FALSE(db.executeUpdate("create table t (v)"));
       },
       true, false, false},
      {"missing table",
       [](TempFolder&, Database& db) {
         ASSERT_TRUE(db.open());
         EXPECT_FALSE(db.executeUpdate("insert into nowhere values (1)"));
       },
       false, true, false},
      {"closed connection",
       [](TempFolder&, Database& db) { EXPECT_FALSE(db.executeUpdate("create table t (v)")); },
       false, false, true},
      {"constraint",
       [](TempFolder&, Database& db) {
         // A constraint failure fits none of the three kinds, so all three must be false.
         ASSERT_TRUE(db.open());
         ASSERT_TRUE(db.executeUpdate("create table t (v unique)"));
         ASSERT_TRUE(db.executeUpdate("insert into t values (1)"));
         EXPECT_FALSE(db.executeUpdate("insert into t values (1)"));
       },
       false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    Database db(folder.file("test.sqlite"));
    c.fail(folder, db);
    EXPECT_EQ(db.lastErrorIsDamage(), c.damage) << db.lastErrorMessage();
    EXPECT_EQ(db.lastErrorIsMissingTable(), c.missingTable);
    EXPECT_EQ(db.lastErrorWantsNewConnection(), c.newConnection);
  }
}

// A second connection holds the write lock while the first one writes.
class BusyTest : public ::testing::Test {
 protected:
  // holder takes an exclusive transaction in SetUp and keeps it unless a test commits, so every
  // write by writer meets the lock; holder's retry timeout is 0 so it never waits itself.
  void SetUp() override {
    ASSERT_TRUE(writer.open());
    ASSERT_TRUE(writer.executeUpdate("create table t (v)"));
    ASSERT_TRUE(holder.open());
    holder.setBusyRetryTimeout(0);
    ASSERT_TRUE(holder.executeUpdate("begin exclusive"));
  }

  TempFolder folder;
  // Both connections use the same file; folder is declared first so its path exists for both
  // initializers.
  Database writer{folder.file("test.sqlite")};
  Database holder{folder.file("test.sqlite")};
};

TEST_F(BusyTest, DefaultRetryIntervalIsTwoSeconds) {
  // writer has set no timeout, so this is the default value, in seconds.
  EXPECT_EQ(writer.busyRetryTimeout(), 2.0);
}

TEST_F(BusyTest, WithoutRetryALockedDatabaseFailsAtOnce) {
  writer.setBusyRetryTimeout(0);
  EXPECT_FALSE(writer.executeUpdate("insert into t values (1)"));
  EXPECT_EQ(writer.lastErrorCode(), SQLITE_BUSY);
}

TEST_F(BusyTest, RetryGivesUpWhenTheLockOutlastsTheInterval) {
  // 0.1 seconds is far shorter than the lock, which holder keeps for the whole test.
  writer.setBusyRetryTimeout(0.1);
  EXPECT_FALSE(writer.executeUpdate("insert into t values (1)"));
  EXPECT_EQ(writer.lastErrorCode(), SQLITE_BUSY);
}

TEST_F(BusyTest, UpdateSucceedsWhenTheLockIsReleasedWithinTheInterval) {
  writer.setBusyRetryTimeout(30);
  // started is atomic because the main thread spins on it; inserted can stay plain because it is
  // read only after join, which orders the thread's write before that read.
  std::atomic<bool> started{false};
  bool inserted = false;
  std::thread writing([&] {
    started = true;
    inserted = writer.executeUpdate("insert into t values (1)");
  });
  while (!started) std::this_thread::yield();
  // Give the writer time to meet the lock; it retries for far longer.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The commit ends holder's exclusive lock, so writer's retry can succeed well inside its 30
  // seconds.
  ASSERT_TRUE(holder.executeUpdate("commit"));
  writing.join();
  EXPECT_TRUE(inserted) << writer.lastErrorMessage();
}

}  // namespace
