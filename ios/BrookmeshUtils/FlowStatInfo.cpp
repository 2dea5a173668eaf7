/*
 * Builds FlowStatInfo records from a result-set row or a dictionary, and turns them back into a
 * dictionary or a copy. Row reads skip NULL columns and empty a timestamp outside the calendar
 * range; dictionary reads take each value as it is.
 */
#include "FlowStatInfo.h"

#include "database/ResultSet.h"
#include "foundation/Log.h"

using platform::Value;

namespace {

// A row's time outside the years 1 to 9999 (a damaged file) is left out, as
// for a row without one, so it neither shows as a day nor moves a cut-off.
Value rowTime(double seconds) {
  // The range is checked on the date itself; a time outside it gives a null Value and a log line,
  // not a clamped date.
  const platform::Date time(seconds);
  if (time.isInCalendarRange()) return Value(time);
  platform::Log::format("FlowInfo row time %g is outside the years 1 to 9999; left out", seconds);
  return Value();
}

}  // namespace

std::shared_ptr<FlowStatInfo> FlowStatInfo::getItemByRs(platform::ResultSet& rs) {
  auto info = std::make_shared<FlowStatInfo>();
  if (!rs.columnIsNull("carrierName")) info->carrierName = rs.stringForColumn("carrierName").value_or("");
  if (!rs.columnIsNull("mIByte")) info->mIBytes = rs.longLongIntForColumn("mIByte");
  if (!rs.columnIsNull("mOByte")) info->mOBytes = rs.longLongIntForColumn("mOByte");
  if (!rs.columnIsNull("wIByte")) info->wIBytes = rs.longLongIntForColumn("wIByte");
  if (!rs.columnIsNull("wOByte")) info->wOBytes = rs.longLongIntForColumn("wOByte");
  if (!rs.columnIsNull("timestamp")) info->timestamp = rowTime(rs.doubleForColumn("timestamp"));
  return info;
}

// The database is not used; this overload only forwards, with the signature getData calls.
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
  // Taken unchecked, unlike the range check that rowTime applies to table rows.
  info->timestamp = dict["timestamp"];
  return info;
}

Value FlowStatInfo::toDict() const {
  Value dict{platform::Dictionary{}};
  // Null properties are skipped, so a record with empty properties gives a dictionary without
  // those keys; latitude and longitude are never written.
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
