/*
 * Keeps the sample that the newest FlowInfo row was measured up to, in a one-row table and
 * mirrored in preferences. ensure rebuilds a misshapen table before creating it. load takes the
 * database row only when it matches the newest FlowInfo id, else the preferences copy. Callers
 * store a sample by running storeSql with storeArguments right after inserting its FlowInfo row.
 * copyToPreferences and writeToPreferences refresh the mirror, writing both keys in one call.
 */
#include "PreviousSample.h"

#include <string>
#include <vector>

#include "database/Database.h"
#include "database/ResultSet.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Preferences.h"

using platform::Value;

namespace {

const char* kLastCheckInfoKey = "LAST_CHECK_INFO";
// {"timestamp": the sample's date, "interfaces": InterfaceCounters::toValue()}
const char* kLastCheckInterfacesKey = "LAST_CHECK_INTERFACES";

// CHECK (id = 1) allows a single row, and storeSql's replace into id 1 overwrites it.
const char* kCreateSql =
    "create table if not exists PreviousSample (id integer PRIMARY KEY CHECK (id = 1), rowId integer NOT NULL, "
    "wOByte integer, wIByte integer, mOByte integer, mIByte integer, timestamp real, interfaces text)";

// The kept sample, and whether it belongs to the newest row (or no row is
// left after it: its rows were removed from outside).
const char* kLoadSql =
    "select p.*, coalesce(p.rowId = (select max(id) from FlowInfo), 1) as current from PreviousSample p where p.id = 1";

// Every column a usable table must have; extra columns are tolerated.
const std::vector<std::string> kColumns = {"id",     "rowId",  "wOByte",    "wIByte",
                                           "mOByte", "mIByte", "timestamp", "interfaces"};

bool run(platform::Database& db, const char* sql) {
  if (db.executeUpdate(sql)) return true;
  platform::Log::format("sql is %s and database errorMessage = %s", sql, db.lastErrorMessage().c_str());
  return false;
}

// table_info yields one row per column; each name found is erased from the list, so any name left
// means the table lacks it and is dropped. An absent table returns no rows and is left to
// kCreateSql.
void dropIfMisshapen(platform::Database& db) {
  auto rs = db.executeQuery("pragma table_info(PreviousSample)");
  std::vector<std::string> missing = kColumns;
  bool hasTable = false;
  while (rs && rs->next()) {
    hasTable = true;
    std::erase(missing, rs->stringForColumn("name").value_or(""));
  }
  if (rs) rs->close();
  if (hasTable && !missing.empty()) run(db, "drop table PreviousSample");
}

// Missing, non-JSON or malformed text yields nullopt, so the sample is treated as kept as sums
// only.
std::optional<InterfaceCounters> interfacesFromText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = platform::Json::parse(*text);
  if (!value) return std::nullopt;
  return InterfaceCounters::fromValue(*value);
}

}  // namespace

bool PreviousSample::ensure(platform::Database& db) {
  dropIfMisshapen(db);
  return run(db, kCreateSql);
}

namespace {

// The database's copy, when it belongs to the newest row.
std::optional<PreviousSample> loadCurrent(platform::Database& db) {
  std::optional<PreviousSample> kept;
  bool current = false;
  auto rs = db.executeQuery(kLoadSql);
  if (rs && rs->next()) {
    // current is 1 when rowId equals the largest FlowInfo id, or when FlowInfo is empty and the
    // comparison is null; rowId 7 with newest row 9 gives 0.
    current = rs->longLongIntForColumn("current") == 1;
    kept = PreviousSample{FlowStatInfo::getItemByRs(*rs), interfacesFromText(rs->stringForColumn("interfaces"))};
  }
  if (rs) rs->close();
  // A row from an older newest row is discarded, so load falls back to preferences.
  if (current) return kept;
  return std::nullopt;
}

}  // namespace

std::optional<PreviousSample> PreviousSample::load(platform::Database& db) {
  if (auto kept = loadCurrent(db)) return kept;
  return fromPreferences();
}

void PreviousSample::copyToPreferences(platform::Database& db) {
  if (auto kept = loadCurrent(db)) kept->writeToPreferences();
}

// last_insert_rowid() names the row this connection inserted last, so this must run after that
// row's insert and before any other.
const char* PreviousSample::storeSql() {
  return "replace into PreviousSample (id, rowId, wOByte, wIByte, mOByte, mIByte, timestamp, interfaces) "
         "values (1, last_insert_rowid(), ?, ?, ?, ?, ?, ?)";
}

platform::Array PreviousSample::storeArguments(const PreviousSample& sample) {
  const FlowStatInfo& info = *sample.info;
  Value interfaces;
  // Without counters the column stays null; a failed write stores an empty string, which
  // interfacesFromText rejects.
  if (sample.interfaces) interfaces = platform::Json::write(sample.interfaces->toValue()).value_or("");
  Value time;
  // A timestamp that is not a date leaves the time column null.
  if (info.timestamp.isDate()) time = info.timestamp.date().timeIntervalSince1970();
  // The order matches the six placeholders of storeSql.
  return {info.wOBytes, info.wIBytes, info.mOBytes, info.mIBytes, time, interfaces};
}

std::optional<PreviousSample> PreviousSample::fromPreferences() {
  auto prefs = platform::Preferences::standard();
  Value last = prefs->object(kLastCheckInfoKey);
  if (last.isNull()) return std::nullopt;
  PreviousSample sample{FlowStatInfo::getItemByDict(last), std::nullopt};
  Value kept = prefs->object(kLastCheckInterfacesKey);
  // Counters kept with another sample than the one under LAST_CHECK_INFO
  // (written alone, by an older release) do not belong to it.
  if (kept.isDictionary() && last.isDictionary() && kept["timestamp"] == last["timestamp"]) {
    // Counters that fail fromValue leave the sample as sums only.
    sample.interfaces = InterfaceCounters::fromValue(kept["interfaces"]);
  }
  return sample;
}

void PreviousSample::writeToPreferences() const {
  auto prefs = platform::Preferences::standard();
  // With no info only LAST_CHECK_INFO is removed; fromPreferences returns nullopt without it.
  if (!info) return prefs->remove(kLastCheckInfoKey);
  // Without counters the interfaces key is left untouched.
  if (!interfaces) return prefs->set(kLastCheckInfoKey, info->toDict());
  Value kept = platform::Dictionary{{"timestamp", info->timestamp}, {"interfaces", interfaces->toValue()}};
  // Both keys go in one set, so they never disagree between writes.
  prefs->set(platform::Dictionary{{kLastCheckInfoKey, info->toDict()}, {kLastCheckInterfacesKey, kept}});
}
