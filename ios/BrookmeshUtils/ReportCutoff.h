// ReportCutoff: which FlowInfo rows the interface server has answered for.
//
// The cut-off is a row id, not a time: rows are stamped with the wall clock,
// and after the clock is stepped back new rows carry times earlier than rows
// already reported, so a time cut-off would never send them. Ids only grow.
//
// It is kept in the traffic database itself, table "ReportCutoff" with one
// row: the id of the newest row answered for and a random identity of the
// file. Ids restart in a fresh file (a damaged one moved aside, the one-time
// deletion), and a cut-off kept anywhere else would then skip the fresh
// file's rows; in the file it goes with the rows it describes. An answer for
// rows read from another file than the current one moves nothing.
//
// The time cut-off "nLastCheckTimestamp" in standard preferences is kept as
// well: the time of the newest row answered for, never moved back. A file
// written before the table existed takes its id cut-off from it, since the
// rows timed after it are the ones not yet reported.
//
// The table also holds the time cut-off this release last wrote to the
// preferences. A later one there was written by an earlier release that
// knows only the time cut-off and has reported in between, from the one this
// release wrote: of the rows after the id cut-off, those stamped between the
// two count as answered, and the id cut-off moves up to the row before the
// first that is not (stamped after the later time, or before the earlier by
// a clock set back), as the seed does. It is done when the file is opened,
// before this launch stores a row, and checked again at each report: a row
// may be sent twice, never skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "FlowStatInfo.h"

namespace platform {
class Database;
}

class ReportCutoff {
 public:
  static constexpr const char* kTimeKey = "nLastCheckTimestamp";

  // Where a report ends: its newest row id in the file `fileId`, and the
  // latest time among its rows (nullopt when none has a time).
  // As read from the table, newestTime is the time cut-off this release last
  // wrote to the preferences.
  struct Mark {
    int64_t lastId = 0;
    std::string fileId;
    std::optional<double> newestTime;
  };

  // The rows after the cut-off in id order, at most `limit` of them.
  struct Batch {
    FlowStatInfoList rows;
    std::optional<Mark> mark;  // nullopt: the cut-off could not be read
    bool more = false;         // rows after these wait
  };

  // Creates the table and its row where missing (a table of another shape is
  // made again). Run with the FlowInfo table, whose rows it looks at.
  static bool ensure(platform::Database& db);
  // `answered`: a cut-off answered for but not stored yet; in the same file
  // the rows up to it are skipped as well.
  static Batch collect(platform::Database& db, int64_t limit, const std::optional<Mark>& answered = std::nullopt);
  // Moves the id cut-off forward to the mark's (only in the file it was read
  // from) and, `withTime`, the time cut-off to its newest time; neither ever
  // moves back. The time cut-off is a durable write of the preferences: a
  // backlog sent in many reports moves it once, with its last report.
  static bool advance(platform::Database& db, const Mark& mark, bool withTime = true);

 private:
  static std::optional<Mark> read(platform::Database& db);
  static void adoptForeignTimeCutoff(platform::Database& db, const Mark& start);
};
