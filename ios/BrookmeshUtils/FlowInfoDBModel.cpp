#include "FlowInfoDBModel.h"

#include <mutex>

#include "DatabaseManager.h"
#include "PreviousSample.h"
#include "SqlCondition.h"
#include "database/Database.h"
#include "database/ResultSet.h"
#include "foundation/Log.h"
#include "foundation/Preferences.h"

using platform::Value;

namespace {

// A cut-off the server answered for that the database refused to store.
std::mutex unstoredMutex;
std::optional<ReportCutoff::Mark> unstored;

// A grown amount as the report carries it: a double, or the integer 0.
Value bytesValue(int64_t bytes) {
  if (bytes > 0) return static_cast<double>(bytes);
  return 0;
}

// " where  timestamp > S  and  timestamp < E", or "" when no bound applies.
std::string rangeClause(double start, double end) {
  bool useStart = start > 0;
  bool useEnd = end > 0;
  if (!useStart && !useEnd) return "";
  std::string clause = " where ";
  if (useStart) clause += SqlCondition::format(" timestamp > %f ", start);
  if (useStart && useEnd) clause += " and ";
  if (useEnd) clause += SqlCondition::format(" timestamp < %f", end);
  return clause;
}

}  // namespace

std::optional<FlowStatInfoList> FlowInfoDBModel::getData(const Conditions& conditions, const Conditions&) {
  FlowStatInfoList result;
  std::string sql = "select * from FlowInfo";
  if (!conditions.empty()) {
    std::string joined;
    for (const auto& c : conditions) joined += (joined.empty() ? "" : " and ") + c;
    sql += " where (" + joined + ")";
  }
  sql += " order by timestamp asc ";
  DatabaseManager::shareInstance()->inDatabase([&](platform::Database& db) {
    result.clear();
    auto rs = db.executeQuery(sql);
    while (rs && rs->next()) result.push_back(FlowStatInfo::getItemByRs(*rs, db));
    return db.lastErrorCode() == 0;
  });
  return result;
}

ReportCutoff::Batch FlowInfoDBModel::loadUnreported(int64_t limit) {
  ReportCutoff::Batch batch;
  DatabaseManager::shareInstance()->inDatabase([&](platform::Database& db) {
    storeUnstoredCutoff(db);
    // The preferences' copy of the previous sample, for an earlier release
    // run after a downgrade, is brought up to date once a report.
    PreviousSample::copyToPreferences(db);
    batch = ReportCutoff::collect(db, limit, unstoredCutoff());
    return db.lastErrorCode() == 0;
  });
  return batch;
}

bool FlowInfoDBModel::markReported(const ReportCutoff::Mark& mark, bool drained) {
  auto manager = DatabaseManager::shareInstance();
  bool stored = manager->inDatabase([&](platform::Database& db) { return ReportCutoff::advance(db, mark, drained); });
  // Once the backlog is sent, the log moves into the file; a backlog sent in
  // many reports costs that once, not once per report.
  if (drained) {
    manager->inDatabase([](platform::Database& db) {
      DatabaseManager::checkpoint(db);
      return true;
    });
  }
  if (!stored) keepUnstoredCutoff(mark);
  return stored;
}

std::optional<ReportCutoff::Mark> FlowInfoDBModel::unstoredCutoff() {
  std::lock_guard<std::mutex> lock(unstoredMutex);
  return unstored;
}

void FlowInfoDBModel::keepUnstoredCutoff(const ReportCutoff::Mark& mark) {
  std::lock_guard<std::mutex> lock(unstoredMutex);
  bool first = !unstored;
  if (!unstored || unstored->fileId != mark.fileId || unstored->lastId < mark.lastId) unstored = mark;
  if (first) {
    platform::Log::format("report cut-off (row %lld) could not be stored; kept until it can be, its rows are not sent again",
                          static_cast<long long>(mark.lastId));
  }
}

void FlowInfoDBModel::storeUnstoredCutoff(platform::Database& db) {
  auto mark = unstoredCutoff();
  if (!mark || !ReportCutoff::advance(db, *mark)) return;
  std::lock_guard<std::mutex> lock(unstoredMutex);
  // Another answer may have moved it on meanwhile; only the stored one goes.
  if (unstored && unstored->fileId == mark->fileId && unstored->lastId <= mark->lastId) {
    unstored.reset();
    platform::Log::format("report cut-off (row %lld) stored", static_cast<long long>(mark->lastId));
  }
}

void FlowInfoDBModel::loadFlowCount(double start, double endInternal,
                                    const std::function<void(double, double)>& block) {
  std::string range = rangeClause(start, endInternal);
  double total = 0;
  double firstTime = 0;
  DatabaseManager::shareInstance()->inDatabase([&](platform::Database& db) {
    total = 0;
    auto sum = db.executeQuery("select sum(mOByte + mIByte) from FlowInfo " + range);
    if (sum && sum->next()) total = sum->doubleForColumnIndex(0);
    if (sum) sum->close();

    firstTime = 0;
    auto first = db.executeQuery("select timestamp from FlowInfo " + range + " order by timestamp asc limit 0,1 ");
    if (first && first->next()) firstTime = first->doubleForColumn("timestamp");
    return db.lastErrorCode() == 0;
  });
  if (block) block(total < 0 ? 0 : total, firstTime);
}

bool FlowInfoDBModel::saveData(const FlowStatInfoList& records, bool cleanCache) {
  return saveData(records, {}, cleanCache);
}

bool FlowInfoDBModel::saveData(const FlowStatInfoList& records, const std::vector<InterfaceCounters>& interfaces,
                               bool) {
  bool ok = false;
  // Each row recovers and is tried again on its own, so the work itself
  // never asks for a second run (that would store the stored rows twice).
  DatabaseManager::shareInstance()->inDatabase([&](platform::Database& db) {
    ok = saveData(records, interfaces, db);
    // A sample is the next chance for a cut-off that could not be stored.
    if (ok) storeUnstoredCutoff(db);
    return true;
  });
  return ok;
}

bool FlowInfoDBModel::saveData(const FlowStatInfoList& records, platform::Database& db) {
  return saveData(records, {}, db);
}

bool FlowInfoDBModel::saveData(const FlowStatInfoList& records, const std::vector<InterfaceCounters>& interfaces,
                               platform::Database& db) {
  bool ok = true;
  auto previous = PreviousSample::load(db);
  for (size_t i = 0; i < records.size(); i++) {
    const auto& record = records[i];
    const InterfaceCounters* current = i < interfaces.size() ? &interfaces[i] : nullptr;
    PreviousSample next{record->copy(), current ? std::optional<InterfaceCounters>(*current) : std::nullopt};
    platform::Array row = rowArguments(*record, current, previous);
    std::string failed = storeRow(db, row, next);
    std::string error = db.lastErrorMessage();
    if (!failed.empty() && DatabaseManager::recoverAfterFailure(db)) {
      // Read again: a table missing at the first look is there now (a file
      // made afresh holds none: the one read before stays).
      if (auto again = PreviousSample::load(db)) {
        previous = std::move(again);
        row = rowArguments(*record, current, previous);
      }
      failed = storeRow(db, row, next);
      error = db.lastErrorMessage();
    }
    ok = failed.empty();
    if (!ok) {
      platform::Log::format("sql is %s and database errorMessage = %s", failed.c_str(), error.c_str());
      // The previous sample stays, so the next row holds this traffic too.
      continue;
    }
    previous = std::move(next);
  }
  return ok;
}

// The insert's arguments: the traffic of `record` since `previous`.
platform::Array FlowInfoDBModel::rowArguments(const FlowStatInfo& record, const InterfaceCounters* current,
                                              const std::optional<PreviousSample>& previous) {
  Value mO = 0, mI = 0, wO = 0, wI = 0;
  if (previous && current && previous->interfaces) {
    InterfaceCounters::Sums grown = current->growthSince(*previous->interfaces);
    mO = bytesValue(grown.cellOut);
    mI = bytesValue(grown.cellIn);
    wO = bytesValue(grown.wifiOut);
    wI = bytesValue(grown.wifiIn);
  } else if (previous && !(current && current->hasWideCounters())) {
    // Sums kept without their interfaces are from 32-bit counters: set
    // against 64-bit ones they would count a lifetime, so the row holds 0.
    mO = countNum(record.mOBytes, previous->info->mOBytes);
    mI = countNum(record.mIBytes, previous->info->mIBytes);
    wO = countNum(record.wOBytes, previous->info->wOBytes);
    wI = countNum(record.wIBytes, previous->info->wIBytes);
  }
  Value time = record.timestamp.date().timeIntervalSince1970();
  return {mO, mI, wO, wI, time};
}

// The row and the sample it was measured up to, in one transaction. On
// failure nothing of either is left and the failed statement is returned;
// "" when both are stored.
std::string FlowInfoDBModel::storeRow(platform::Database& db, const platform::Array& row,
                                      const PreviousSample& sample) {
  std::string failed;
  if (!db.beginTransaction()) {
    failed = "begin immediate";
  } else if (!db.executeUpdate(insertSql(), row)) {
    failed = insertSql();
  } else if (!db.executeUpdate(PreviousSample::storeSql(), PreviousSample::storeArguments(sample))) {
    failed = PreviousSample::storeSql();
  } else if (!db.commit()) {
    failed = "commit";
  }
  if (!failed.empty()) db.rollback();
  return failed;
}

Value FlowInfoDBModel::countNum(const Value& first, const Value& second) {
  double a = first.doubleValue();
  double b = second.doubleValue();
  if (a > b) return a - b;
  return 0;
}

bool FlowInfoDBModel::saveLastCheckInfo(const std::shared_ptr<FlowStatInfo>& info) {
  PreviousSample{info, std::nullopt}.writeToPreferences();
  return true;
}

bool FlowInfoDBModel::saveLastCheckInfo(const std::shared_ptr<FlowStatInfo>& info, const InterfaceCounters& interfaces) {
  PreviousSample{info, interfaces}.writeToPreferences();
  return true;
}

namespace {

// The sample the next row is measured from: the database's, or the
// preferences' when the database does not hold the newest row's.
std::optional<PreviousSample> previousSample() {
  std::optional<PreviousSample> kept;
  bool read = DatabaseManager::shareInstance()->inDatabase([&](platform::Database& db) {
    kept = PreviousSample::load(db);
    return true;
  });
  if (!read) kept = PreviousSample::fromPreferences();
  return kept;
}

}  // namespace

std::optional<InterfaceCounters> FlowInfoDBModel::getLastCheckInterfaces() {
  auto kept = previousSample();
  return kept ? kept->interfaces : std::nullopt;
}

std::shared_ptr<FlowStatInfo> FlowInfoDBModel::getLastCheckInfo() {
  auto kept = previousSample();
  return kept ? kept->info : nullptr;
}

const char* FlowInfoDBModel::insertSql() {
  return "replace into FlowInfo (mOByte,mIByte,wOByte,wIByte,timestamp) values(?,?,?,?,?)";
}
