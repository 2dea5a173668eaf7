#include "ReportCutoff.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "database/Database.h"
#include "database/ResultSet.h"
#include "foundation/Log.h"
#include "foundation/Preferences.h"

using platform::Value;

namespace {

const char* kCreateSql = "create table if not exists ReportCutoff (lastId integer NOT NULL, fileId text NOT NULL)";

// The one row, made where missing. In a fresh file FlowInfo is empty and the
// cut-off is 0. In a file written before this table, the rows after the time
// cut-off are the unreported ones: the cut-off goes just before the first of
// them, or after the last row when none is newer. Rows timed before the time
// cut-off but stored after such a row (a clock stepped back) were never sent
// and go too.
const char* kSeedSql =
    "insert into ReportCutoff (lastId, fileId) "
    "select coalesce((select min(id) from FlowInfo where timestamp > ?) - 1, (select max(id) from FlowInfo), 0), "
    "lower(hex(randomblob(8))) where not exists (select 1 from ReportCutoff)";

const char* kReadSql = "select lastId, fileId from ReportCutoff limit 1";
const char* kRowsSql = "select * from FlowInfo where id > ? order by id limit ?";
const char* kAdvanceSql = "update ReportCutoff set lastId = ? where fileId = ? and lastId < ?";

bool run(platform::Database& db, const char* sql, const platform::Array& args = {}) {
  if (db.executeUpdate(sql, args)) return true;
  platform::Log::format("sql is %s and database errorMessage = %s", sql, db.lastErrorMessage().c_str());
  return false;
}

// A table of another shape cannot hold the cut-off; it is made again, from
// the time cut-off.
void dropIfMisshapen(platform::Database& db) {
  auto rs = db.executeQuery("pragma table_info(ReportCutoff)");
  std::vector<std::string> missing = {"lastId", "fileId"};
  bool hasTable = false;
  while (rs && rs->next()) {
    hasTable = true;
    std::erase(missing, rs->stringForColumn("name").value_or(""));
  }
  if (rs) rs->close();
  if (hasTable && !missing.empty()) run(db, "drop table ReportCutoff");
}

}  // namespace

bool ReportCutoff::ensure(platform::Database& db) {
  dropIfMisshapen(db);
  if (!run(db, kCreateSql)) return false;
  double timeCutoff = platform::Preferences::standard()->doubleValue(kTimeKey);
  return run(db, kSeedSql, {timeCutoff});
}

std::optional<ReportCutoff::Mark> ReportCutoff::read(platform::Database& db) {
  std::optional<Mark> mark;
  auto rs = db.executeQuery(kReadSql);
  if (rs && rs->next()) {
    mark = Mark{rs->longLongIntForColumn("lastId"), rs->stringForColumn("fileId").value_or(""), std::nullopt};
  }
  if (rs) rs->close();
  return mark;
}

ReportCutoff::Batch ReportCutoff::collect(platform::Database& db, int64_t limit, const std::optional<Mark>& answered) {
  Batch batch;
  auto start = read(db);
  if (!start && ensure(db)) start = read(db);
  if (!start) return batch;
  if (answered && answered->fileId == start->fileId && answered->lastId > start->lastId) {
    start->lastId = answered->lastId;
  }
  Mark end = *start;
  // One row more than asked for tells whether more rows wait (no row
  // more for the largest limit: the table cannot hold that many).
  limit = std::max<int64_t>(limit, 1);
  const int64_t fetched = limit < INT64_MAX ? limit + 1 : limit;
  auto rs = db.executeQuery(kRowsSql, {Value(start->lastId), Value(fetched)});
  while (rs && rs->next()) {
    if (static_cast<int64_t>(batch.rows.size()) == limit) {
      batch.more = true;
      break;
    }
    auto row = FlowStatInfo::getItemByRs(*rs);
    end.lastId = rs->longLongIntForColumn("id");
    if (row->timestamp.isDate()) {
      double time = row->timestamp.date().timeIntervalSince1970();
      if (!end.newestTime || time > *end.newestTime) end.newestTime = time;
    }
    batch.rows.push_back(std::move(row));
  }
  if (rs) rs->close();
  batch.mark = end;
  return batch;
}

bool ReportCutoff::advance(platform::Database& db, const Mark& mark) {
  bool ok = run(db, kAdvanceSql, {Value(mark.lastId), Value(mark.fileId), Value(mark.lastId)});
  if (mark.newestTime) advanceTime(*mark.newestTime);
  return ok;
}

// Never back, so it stays the newest time answered for after the clock was
// stepped back.
void ReportCutoff::advanceTime(double newestTime) {
  auto prefs = platform::Preferences::standard();
  if (newestTime > prefs->doubleValue(kTimeKey)) prefs->set(kTimeKey, newestTime);
}
