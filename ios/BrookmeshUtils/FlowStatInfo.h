// FlowStatInfo: one traffic record. A record read from the table holds the
// bytes of one interval; the one kept under "LAST_CHECK_INFO" holds the
// interface counters' running totals. Each property is empty (null) until set
// and holds whatever value its maker put in.
#pragma once

#include <memory>

#include "foundation/Value.h"

namespace platform {
class ResultSet;
class Database;
}  // namespace platform

class FlowStatInfo {
 public:
  platform::Value carrierName;
  platform::Value latitude;   // never filled
  platform::Value longitude;  // never filled
  platform::Value wIBytes;    // Wi-Fi received (column wIByte)
  platform::Value wOBytes;    // Wi-Fi sent (column wOByte)
  platform::Value mIBytes;    // cellular received (column mIByte)
  platform::Value mOBytes;    // cellular sent (column mOByte)
  platform::Value timestamp;  // a date

  // A record from the row the result set stands on; NULL and missing columns
  // leave their property empty.
  static std::shared_ptr<FlowStatInfo> getItemByRs(platform::ResultSet& rs);
  static std::shared_ptr<FlowStatInfo> getItemByRs(platform::ResultSet& rs, platform::Database& db);
  // A record from the dictionary form, values taken as they are.
  static std::shared_ptr<FlowStatInfo> getItemByDict(const platform::Value& dict);

  // The dictionary form: "carrierName", "wIBytes", "wOBytes", "mIBytes",
  // "mOBytes" and "timestamp" (the date itself), each only when set.
  platform::Value toDict() const;
  std::shared_ptr<FlowStatInfo> copy() const;
};

using FlowStatInfoList = std::vector<std::shared_ptr<FlowStatInfo>>;
