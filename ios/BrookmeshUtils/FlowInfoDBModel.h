// FlowInfoDBModel: reads FlowInfo rows and the cellular sum of a time range,
// and turns raw counter samples into interval rows. A condition is a piece
// of SQL that the library itself builds from numbers ("timestamp > %f").
#pragma once

#include <functional>

#include "DatabaseModel.h"

namespace platform {
class Database;
}

class FlowInfoDBModel : public DatabaseModel {
 public:
  using DatabaseModel::DatabaseModel;

  // The rows matching every condition, oldest first. `exclude` is not used.
  std::optional<FlowStatInfoList> getData(const Conditions& conditions, const Conditions& exclude) override;

  // The cellular bytes (sent and received) of the rows strictly between the
  // bounds, and the time of the first of them; a bound of 0 or below is not
  // applied. The block runs on the database queue before this returns.
  void loadFlowCount(double start, double endInternal, const std::function<void(double total, double firstTime)>& block);

  // Storing samples (raw counter totals) as interval rows.
  static bool saveData(const FlowStatInfoList& records, bool cleanCache);
  static bool saveData(const FlowStatInfoList& records, platform::Database& db);
  // Growth of `first` over `second` as a double, or the integer 0.
  static platform::Value countNum(const platform::Value& first, const platform::Value& second);
  static bool saveLastCheckInfo(const std::shared_ptr<FlowStatInfo>& info);
  static std::shared_ptr<FlowStatInfo> getLastCheckInfo();

  static const char* insertSql();
};
