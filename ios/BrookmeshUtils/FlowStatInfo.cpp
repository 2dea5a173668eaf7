#include "FlowStatInfo.h"

#include "database/ResultSet.h"

using platform::Value;

std::shared_ptr<FlowStatInfo> FlowStatInfo::getItemByRs(platform::ResultSet& rs) {
  auto info = std::make_shared<FlowStatInfo>();
  if (!rs.columnIsNull("carrierName")) info->carrierName = rs.stringForColumn("carrierName").value_or("");
  if (!rs.columnIsNull("mIByte")) info->mIBytes = rs.longLongIntForColumn("mIByte");
  if (!rs.columnIsNull("mOByte")) info->mOBytes = rs.longLongIntForColumn("mOByte");
  if (!rs.columnIsNull("wIByte")) info->wIBytes = rs.longLongIntForColumn("wIByte");
  if (!rs.columnIsNull("wOByte")) info->wOBytes = rs.longLongIntForColumn("wOByte");
  if (!rs.columnIsNull("timestamp")) info->timestamp = platform::Date(rs.doubleForColumn("timestamp"));
  return info;
}

std::shared_ptr<FlowStatInfo> FlowStatInfo::getItemByRs(platform::ResultSet& rs, platform::Database&) {
  return getItemByRs(rs);
}

std::shared_ptr<FlowStatInfo> FlowStatInfo::getItemByDict(const Value& dict) {
  auto info = std::make_shared<FlowStatInfo>();
  info->carrierName = dict["carrierName"];
  info->wIBytes = dict["wIBytes"];
  info->wOBytes = dict["wOBytes"];
  info->mIBytes = dict["mIBytes"];
  info->mOBytes = dict["mOBytes"];
  info->timestamp = dict["timestamp"];
  return info;
}

Value FlowStatInfo::toDict() const {
  Value dict{platform::Dictionary{}};
  auto put = [&dict](const char* key, const Value& v) {
    if (!v.isNull()) dict.set(key, v);
  };
  put("carrierName", carrierName);
  put("wIBytes", wIBytes);
  put("wOBytes", wOBytes);
  put("mIBytes", mIBytes);
  put("mOBytes", mOBytes);
  put("timestamp", timestamp);
  return dict;
}

std::shared_ptr<FlowStatInfo> FlowStatInfo::copy() const { return std::make_shared<FlowStatInfo>(*this); }
