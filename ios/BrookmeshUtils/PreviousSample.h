// PreviousSample: the sample (the counters' running totals, their time and
// each interface's counters) that the newest FlowInfo row was measured up
// to; the next row is the traffic since it.
//
// It is kept in the traffic database, table "PreviousSample" with one row,
// written in the same transaction as the row it produced: a row and the
// sample it moved past are kept or lost together, and at synchronous=NORMAL
// neither costs a sync.
//
// The database's copy is the truth. The preferences keys "LAST_CHECK_INFO"
// and "LAST_CHECK_INTERFACES" hold a copy for an earlier release that knows
// only them (after a downgrade), written at each report and at a clean exit,
// never per sample: such a release measures from a sample at most a report
// interval old. The database's copy is used only while it belongs to the
// newest row; otherwise (a file that does not hold it yet, or rows stored
// since by a release that keeps the sample only in the preferences) the
// preferences' is taken.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "FlowStatInfo.h"
#include "InterfaceCounters.h"

namespace platform {
class Database;
}

class PreviousSample {
 public:
  std::shared_ptr<FlowStatInfo> info;           // the totals and the time
  std::optional<InterfaceCounters> interfaces;  // nullopt: kept as sums only

  // Creates the table where missing; a table of another shape is made again.
  static bool ensure(platform::Database& db);
  // The sample the next row is measured from, or nullopt when there is none.
  static std::optional<PreviousSample> load(platform::Database& db);
  // The statement that keeps `sample` as the one the row just inserted on
  // this connection was measured up to; run inside that row's transaction.
  static const char* storeSql();
  static platform::Array storeArguments(const PreviousSample& sample);

  // The preferences' copy, or nullopt when they hold none.
  static std::optional<PreviousSample> fromPreferences();
  // Writes the preferences' copy in one (durable) write of the file.
  void writeToPreferences() const;
  // Copies the database's sample to the preferences when it belongs to the
  // newest row (else the preferences' copy is the newer and stays).
  static void copyToPreferences(platform::Database& db);
};
