#include "FlowStatisticModel.h"

#include <cstdio>
#include <mutex>

#include "InterfaceReply.h"
#include "InterfaceRequest.h"
#include "SqlCondition.h"
#include "UserInfoManager.h"
#include "device/InterfaceList.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/Preferences.h"
#include "foundation/Timer.h"
#include "foundation/URLSession.h"

using platform::Log;
using platform::Value;

namespace {

const char* kCutoffKey = "nLastCheckTimestamp";

bool hasPrefix(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Moves the report cut-off forward to `bound`; never back, since two reports
// may be answered out of order.
void advanceCutoff(double bound) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  auto prefs = platform::Preferences::standard();
  if (bound > prefs->doubleValue(kCutoffKey)) prefs->set(kCutoffKey, bound);
}

}  // namespace

std::shared_ptr<FlowStatisticModel> FlowStatisticModel::shareInstance() {
  // Made once and never released: the sampler lives until the process ends.
  static auto* hShareInstance = new std::shared_ptr<FlowStatisticModel>(std::make_shared<FlowStatisticModel>());
  return *hShareInstance;
}

FlowStatisticModel::~FlowStatisticModel() {
  stopTimer();
  delegate_ = nullptr;
}

void FlowStatisticModel::start() { startTimer(); }

void FlowStatisticModel::stop() { stopTimer(); }

void FlowStatisticModel::startTimer() {
  stopTimer();
  auto self = shared_from_this();
  checkTimer_ = platform::Timer::scheduled(kCheckInterval, true, [self] { self->checkFlow(); });
  checkTimer_->fire();
  reportTimer_ = platform::Timer::scheduled(kReportInterval, true, [self] { self->getFlowInfos(); });
  reportTimer_->fire();
}

void FlowStatisticModel::stopTimer() {
  if (checkTimer_) checkTimer_->invalidate();
  checkTimer_.reset();
  isChecking_ = false;
  if (reportTimer_) reportTimer_->invalidate();
  reportTimer_.reset();
  isUploading_ = false;
}

void FlowStatisticModel::checkFlow() {
  if (isChecking_) return;
  isChecking_ = true;

  auto counters = readDataCounters();
  if (!counters) {
    // A failed walk would look like counters that fell to zero and make the
    // next sample record the device's whole totals; take no sample instead.
    Log::write("getifaddrs failed; no traffic sample taken");
    isChecking_ = false;
    return;
  }
  const Value c(*counters);
  auto sample = std::make_shared<FlowStatInfo>();
  sample->wIBytes = c[kWifiInput];
  sample->wOBytes = c[kWifiOutput];
  sample->mIBytes = c[kCellInput];
  sample->mOBytes = c[kCellOutput];
  sample->timestamp = platform::Date::now();
  FlowInfoDBModel::saveData({sample}, false);

  wifiFlowCount_ = bytesToAvaiUnit(c[kWifiInput].intValue() + c[kWifiOutput].intValue());
  cellFlowCount_ = bytesToAvaiUnit(c[kCellInput].intValue() + c[kCellOutput].intValue());
  isChecking_ = false;
  if (delegate_) delegate_->didGetFlowCount(*this);
}

std::optional<platform::Dictionary> FlowStatisticModel::readDataCounters() {
  auto entries = platform::InterfaceList::read();
  if (!entries) return std::nullopt;
  int64_t wifiIn = 0, wifiOut = 0, cellIn = 0, cellOut = 0;
  for (const auto& e : *entries) {
    if (!e.hasAddress || !e.isLinkLevel || !e.hasData) continue;
    // Counters are 32-bit; widened without sign, wraps are not corrected.
    if (hasPrefix(e.name, "en")) {
      wifiIn += static_cast<int64_t>(e.receivedBytes);
      wifiOut += static_cast<int64_t>(e.sentBytes);
    }
    if (hasPrefix(e.name, "pdp_ip")) {
      cellIn += static_cast<int64_t>(e.receivedBytes);
      cellOut += static_cast<int64_t>(e.sentBytes);
    }
  }
  return platform::Dictionary{
      {kWifiInput, wifiIn}, {kWifiOutput, wifiOut}, {kCellInput, cellIn}, {kCellOutput, cellOut}};
}

platform::Dictionary FlowStatisticModel::getDataCounters() {
  if (auto counters = readDataCounters()) return *counters;
  return platform::Dictionary{
      {kWifiInput, int64_t{0}}, {kWifiOutput, int64_t{0}}, {kCellInput, int64_t{0}}, {kCellOutput, int64_t{0}}};
}

std::string FlowStatisticModel::bytesToAvaiUnit(int64_t bytes) {
  char buf[64];
  double n = static_cast<double>(bytes);
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%lldB", static_cast<long long>(bytes));
  } else if (bytes < 1024LL * 1024) {
    std::snprintf(buf, sizeof buf, "%.1fKB", n * (1.0 / 1024));
  } else if (bytes < 1024LL * 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.2fMB", n * (1.0 / (1024.0 * 1024)));
  } else {
    std::snprintf(buf, sizeof buf, "%.3fGB", n * (1.0 / (1024.0 * 1024 * 1024)));
  }
  return buf;
}

void FlowStatisticModel::getFlowInfos() {
  double cutoff = platform::Preferences::standard()->doubleValue(kCutoffKey);
  double now = platform::Date::now().timeIntervalSince1970();
  FlowInfoDBModel::Conditions conditions{SqlCondition::format("timestamp > %f", cutoff),
                                         SqlCondition::format("timestamp < %f", now)};
  if (!dbModel_) dbModel_ = std::make_shared<FlowInfoDBModel>();
  FlowInfoDBModel::Conditions exclude{SqlCondition::format("timestamp < %f", cutoff)};

  auto self = shared_from_this();
  dbModel_->loadData(conditions, exclude, [self, now](const std::shared_ptr<FlowStatInfoList>& rows) {
    platform::Array records;
    for (const auto& row : *rows) records.push_back(self->reportRecord(*row));
    // The cut-off moves only once the server has answered this report.
    self->reportFlow(records, now);
  });
}

Value FlowStatisticModel::reportRecord(const FlowStatInfo& row) const {
  Value record{platform::Dictionary{}};
  if (row.timestamp.isDate()) record.set("lastCheckTimeStamp", row.timestamp.date().format("yyyy-MM-dd HH:mm:ss"));
  record.set("wifi", row.wIBytes.doubleValue() + row.wOBytes.doubleValue());
  record.set("mobile", row.mIBytes.doubleValue() + row.mOBytes.doubleValue());
  return record;
}

void FlowStatisticModel::reportFlow(const platform::Array& records, std::optional<double> upperBound) {
  if (isUploading_) {
    Log::write("is isUploading");
    return;
  }
  auto url = InterfaceRequest::endpoint();
  if (!url) return Log::write("no interface server to send the traffic report to");
  isUploading_ = true;
  if (!updateQueue_) updateQueue_ = std::make_shared<platform::DispatchQueue>("xq_updateQueue");
  auto self = shared_from_this();
  std::string address = *url;
  updateQueue_->async([self, address, records, upperBound] { self->sendReport(address, records, upperBound); });
}

void FlowStatisticModel::sendReport(const std::string& url, const platform::Array& records,
                                    std::optional<double> upperBound) {
  platform::Dictionary para{
      {"userId", UserInfoManager::getUserId()},
      {"deviceId", UserInfoManager::deviceId()},
      {"platform", "ios"},
      {"totalList", records},
  };
  InterfaceRequest request("Meterwise_ReportMonitorRecord", para);
  auto session = platform::URLSession::make();
  auto self = shared_from_this();
  auto task = session->dataTask(request.urlRequest(url, reportTimeout_),
                                [self, upperBound](const platform::Bytes& body,
                                                   const std::optional<platform::HTTPURLResponse>&,
                                                   const std::optional<platform::Error>& error) {
                                  self->handleReply(body, error, upperBound);
                                });
  task->resume();
}

void FlowStatisticModel::handleReply(const platform::Bytes& body, const std::optional<platform::Error>& error,
                                     std::optional<double> upperBound) {
  logReply(body, error, upperBound);
  // Cleared once the answer is handled, so whoever sees the flag clear also
  // sees the cut-off that the answer moved.
  isUploading_ = false;
}

void FlowStatisticModel::logReply(const platform::Bytes& body, const std::optional<platform::Error>& error,
                                  std::optional<double> upperBound) {
  if (error) {
    Log::format("reportFlow failed with err:%s", error->description.c_str());
    return;
  }
  InterfaceReply reply = InterfaceReply::parse(body);
  if (!reply.json()) {
    Log::format("reportFlow failed with err:%s", reply.parseError().description.c_str());
    return;
  }
  Log::write(reply.json()->description());
  if (!reply.isAnswered()) {
    Log::format("reportFlow failed with jsonDict:%s", reply.json()->description().c_str());
    return;
  }
  if (upperBound) advanceCutoff(*upperBound);
}
