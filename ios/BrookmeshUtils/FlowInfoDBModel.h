// FlowInfoDBModel: reads FlowInfo rows and the cellular sum of a time range,
// and turns raw counter samples into interval rows. A condition is a piece
// of SQL that the library itself builds from numbers ("timestamp > %f").
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "DatabaseModel.h"
#include "InterfaceCounters.h"
#include "PreviousSample.h"
#include "ReportCutoff.h"

namespace platform {
class Database;
}

class FlowInfoDBModel : public DatabaseModel {
 public:
  using DatabaseModel::DatabaseModel;

  // The rows matching every condition, oldest first. `exclude` is not used.
  std::optional<FlowStatInfoList> getData(const Conditions& conditions, const Conditions& exclude) override;

  // The report's reading: the rows after the report cut-off in id order, at
  // most `limit` of them, and where they end. One block on the database queue.
  // Rows up to a cut-off that could not be stored are not read again.
  ReportCutoff::Batch loadUnreported(int64_t limit);
  // Once the server has answered for a batch: moves the cut-off to its mark,
  // and when no rows wait after it (`drained`) checkpoints the log. When the
  // database refuses the write, the mark is kept in memory and stored at the
  // next sample or report; false then.
  static bool markReported(const ReportCutoff::Mark& mark, bool drained = true);

  // The cellular bytes (sent and received) of the rows strictly between the
  // bounds, and the time of the first of them; a bound of 0 or below is not
  // applied. The block runs before this returns.
  void loadFlowCount(double start, double endInternal, const std::function<void(double total, double firstTime)>& block);

  // Storing samples (raw counter totals) as interval rows. `interfaces`
  // holds each record's per-interface counters, in the same order; a record
  // without them (or after a previous sample without them) takes the growth
  // of each sum instead (countNum). Each row is stored in one transaction
  // with the sample it was measured up to (PreviousSample), so the previous
  // sample moves on only with a stored row: a failed insert or commit leaves
  // both as they were, and its traffic goes into the next row.
  // False when a record was not stored (or the database could not be
  // opened); a statement that failed is tried once more after recovery.
  static bool saveData(const FlowStatInfoList& records, bool cleanCache);
  static bool saveData(const FlowStatInfoList& records, const std::vector<InterfaceCounters>& interfaces,
                       bool cleanCache);
  static bool saveData(const FlowStatInfoList& records, platform::Database& db);
  static bool saveData(const FlowStatInfoList& records, const std::vector<InterfaceCounters>& interfaces,
                       platform::Database& db);
  // Growth of `first` over `second` as a double, or the integer 0.
  static platform::Value countNum(const platform::Value& first, const platform::Value& second);
  // Writes the preferences' copy of the previous sample (see PreviousSample):
  // the record under "LAST_CHECK_INFO" and its per-interface counters under
  // "LAST_CHECK_INTERFACES", in one durable write of the preferences.
  static bool saveLastCheckInfo(const std::shared_ptr<FlowStatInfo>& info);
  static bool saveLastCheckInfo(const std::shared_ptr<FlowStatInfo>& info, const InterfaceCounters& interfaces);
  // The previous sample, the next row's start: the database's copy while it
  // belongs to the newest row, else the preferences'.
  static std::shared_ptr<FlowStatInfo> getLastCheckInfo();
  // Its per-interface counters; nullopt when none were kept with it (a
  // sample stored by an older release).
  static std::optional<InterfaceCounters> getLastCheckInterfaces();

  static const char* insertSql();

 private:
  static platform::Array rowArguments(const FlowStatInfo& record, const InterfaceCounters* current,
                                      const std::optional<PreviousSample>& previous);
  static std::string storeRow(platform::Database& db, const platform::Array& row, const PreviousSample& sample);
  static std::optional<ReportCutoff::Mark> unstoredCutoff();
  static void keepUnstoredCutoff(const ReportCutoff::Mark& mark);
  static void storeUnstoredCutoff(platform::Database& db);
};
