#include "ReportCutoff.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "database/Database.h"
#include "database/ResultSet.h"
#include "foundation/Date.h"
#include "foundation/Log.h"
#include "foundation/Preferences.h"

using platform::Value;

namespace {

const char* kCreateSql =
    "create table if not exists ReportCutoff (lastId integer NOT NULL, fileId text NOT NULL, timeCutoff real)";

// The one row, made where missing. In a fresh file FlowInfo is empty and the
// cut-off is 0. In a file written before this table, the rows after the time
// cut-off are the unreported ones: the cut-off goes just before the first of
// them, or after the last row when none is newer. Rows timed before the time
// cut-off but stored after such a row (a clock stepped back) were never sent
// and go too. The time cut-off found is taken as this release's own.
const char* kSeedSql =
    "insert into ReportCutoff (lastId, fileId, timeCutoff) "
    "select coalesce((select min(id) from FlowInfo where timestamp > ?1) - 1, (select max(id) from FlowInfo), 0), "
    "lower(hex(randomblob(8))), ?1 where not exists (select 1 from ReportCutoff)";

// A cut-off kept before the time cut-off was kept beside it: the time
// cut-off in the preferences was written by the release that kept the id.
const char* kAddTimeSql = "alter table ReportCutoff add column timeCutoff real";
const char* kFillTimeSql = "update ReportCutoff set timeCutoff = ? where timeCutoff is null";

const char* kReadSql = "select lastId, fileId, timeCutoff from ReportCutoff limit 1";
const char* kRowsSql = "select * from FlowInfo where id > ? order by id limit ?";
// The id only forward and only in its own file; the time cut-off written to
// the preferences (?3, 0 when none) never back.
const char* kAdvanceSql =
    "update ReportCutoff set lastId = case when fileId = ?1 and lastId < ?2 then ?2 else lastId end, "
    "timeCutoff = max(coalesce(timeCutoff, 0), ?3)";
// Another release that keeps only the time cut-off started from the one
// this release last wrote (?2) and has reported the rows stamped after it up
// to its own (?1). Of the rows after the id cut-off, those are answered for
// up to the first that is not (stamped after ?1, at or before ?2, or without
// a time): the id cut-off moves to the row before it, or to the last row
// when every one is. A row may so be sent again, never skipped.
const char* kAdoptSql =
    "update ReportCutoff set lastId = max(lastId, coalesce((select min(id) from FlowInfo where id > "
    "ReportCutoff.lastId and coalesce(timestamp > ?2 and timestamp <= ?1, 0) = 0) - 1, "
    "(select max(id) from FlowInfo), lastId)), timeCutoff = ?1";

bool run(platform::Database& db, const char* sql, const platform::Array& args = {}) {
  if (db.executeUpdate(sql, args)) return true;
  platform::Log::format("sql is %s and database errorMessage = %s", sql, db.lastErrorMessage().c_str());
  return false;
}

// A table of another shape cannot hold the cut-off; it is made again, from
// the time cut-off. One without the time cut-off beside the id is given it.
bool reshape(platform::Database& db, double timeCutoff) {
  auto rs = db.executeQuery("pragma table_info(ReportCutoff)");
  std::vector<std::string> missing = {"lastId", "fileId", "timeCutoff"};
  bool hasTable = false;
  while (rs && rs->next()) {
    hasTable = true;
    std::erase(missing, rs->stringForColumn("name").value_or(""));
  }
  if (rs) rs->close();
  if (!hasTable || missing.empty()) return true;
  if (missing == std::vector<std::string>{"timeCutoff"}) {
    return run(db, kAddTimeSql) && run(db, kFillTimeSql, {timeCutoff});
  }
  return run(db, "drop table ReportCutoff");
}

// A stored time cut-off outside the years 1 to 9999 (a damaged or edited
// file) is taken as none, with a line: rows are then sent again rather than
// skipped for ever.
std::optional<double> calendarTime(double seconds, const char* where) {
  if (platform::Date(seconds).isInCalendarRange()) return seconds;
  platform::Log::format("Report time cut-off %g in %s is outside the years 1 to 9999; taken as none", seconds, where);
  return std::nullopt;
}

double preferencesTimeCutoff() {
  const double stored = platform::Preferences::standard()->doubleValue(ReportCutoff::kTimeKey);
  return calendarTime(stored, "the preferences").value_or(0);
}

}  // namespace

bool ReportCutoff::ensure(platform::Database& db) {
  double timeCutoff = preferencesTimeCutoff();
  if (!reshape(db, timeCutoff) || !run(db, kCreateSql) || !run(db, kSeedSql, {timeCutoff})) return false;
  // At the open, before this launch stores a row: a row it stores later
  // is never taken for one the other release answered for.
  if (auto start = read(db)) adoptForeignTimeCutoff(db, *start);
  return true;
}

// The mark's newestTime is the time cut-off this release last wrote.
std::optional<ReportCutoff::Mark> ReportCutoff::read(platform::Database& db) {
  std::optional<Mark> mark;
  auto rs = db.executeQuery(kReadSql);
  if (rs && rs->next()) {
    mark = Mark{rs->longLongIntForColumn("lastId"), rs->stringForColumn("fileId").value_or(""),
                calendarTime(rs->doubleForColumn("timeCutoff"), "the database")};
  }
  if (rs) rs->close();
  return mark;
}

// The preferences' time cut-off is later than any this release wrote: an
// earlier release, which knows only that one, has reported in between.
void ReportCutoff::adoptForeignTimeCutoff(platform::Database& db, const Mark& start) {
  double timeCutoff = preferencesTimeCutoff();
  if (!start.newestTime || timeCutoff <= *start.newestTime) return;
  if (!run(db, kAdoptSql, {timeCutoff, *start.newestTime})) return;
  auto moved = read(db);
  platform::Log::format(
      "traffic rows up to %s were reported by another release; report cut-off moved from row %lld to row %lld",
      platform::Date(timeCutoff).format("yyyy-MM-dd HH:mm:ss").c_str(), static_cast<long long>(start.lastId),
      static_cast<long long>(moved ? moved->lastId : start.lastId));
}

ReportCutoff::Batch ReportCutoff::collect(platform::Database& db, int64_t limit, const std::optional<Mark>& answered) {
  Batch batch;
  auto start = read(db);
  if (!start && ensure(db)) start = read(db);
  if (start) {
    adoptForeignTimeCutoff(db, *start);
    start = read(db);
  }
  if (!start) return batch;
  if (answered && answered->fileId == start->fileId && answered->lastId > start->lastId) {
    start->lastId = answered->lastId;
  }
  Mark end{start->lastId, start->fileId, std::nullopt};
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

// The time cut-off never moves back, so it stays the newest time answered
// for after the clock was stepped back. It goes to the preferences only once
// the file holds it as this release's own, so it is never taken for another
// release's.
bool ReportCutoff::advance(platform::Database& db, const Mark& mark, bool withTime) {
  auto prefs = platform::Preferences::standard();
  double timeCutoff = preferencesTimeCutoff();
  bool later = withTime && mark.newestTime && *mark.newestTime > timeCutoff;
  double written = later ? *mark.newestTime : 0;
  if (!run(db, kAdvanceSql, {Value(mark.fileId), Value(mark.lastId), Value(written)})) return false;
  if (later) prefs->set(kTimeKey, written);
  return true;
}
