#include "FlowStatisticModel.h"

#include <cstdio>
#include <cstdlib>

#include "InterfaceCounters.h"
#include "InterfaceReply.h"
#include "InterfaceRequest.h"
#include "UserInfoManager.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/Preferences.h"
#include "foundation/Settings.h"
#include "foundation/Timer.h"
#include "foundation/URLSession.h"

using platform::Log;
using platform::Value;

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

  auto counters = InterfaceCounters::read();
  if (!counters) {
    // A failed walk would look like counters that fell to zero and make the
    // next sample record the device's whole totals; take no sample instead.
    Log::write("getifaddrs failed; no traffic sample taken");
    isChecking_ = false;
    return;
  }
  InterfaceCounters::Sums sums = counters->totals();
  auto sample = std::make_shared<FlowStatInfo>();
  sample->wIBytes = sums.wifiIn;
  sample->wOBytes = sums.wifiOut;
  sample->mIBytes = sums.cellIn;
  sample->mOBytes = sums.cellOut;
  sample->timestamp = platform::Date::now();
  noteSampleStored(FlowInfoDBModel::saveData({sample}, {*counters}, false));

  wifiFlowCount_ = bytesToAvaiUnit(sums.wifiIn + sums.wifiOut);
  cellFlowCount_ = bytesToAvaiUnit(sums.cellIn + sums.cellOut);
  isChecking_ = false;
  if (delegate_) delegate_->didGetFlowCount(*this);
}

// A failure is said once, when sampling starts failing, and again once it
// recovers; not at every sample.
void FlowStatisticModel::noteSampleStored(bool stored) {
  bool wasStored = lastSampleStored_.exchange(stored);
  if (wasStored && !stored) {
    Log::write("traffic sample not stored; its traffic goes into the next stored sample");
  } else if (!wasStored && stored) {
    Log::write("traffic samples are stored again");
  }
}

std::optional<platform::Dictionary> FlowStatisticModel::readDataCounters() {
  auto counters = InterfaceCounters::read();
  if (!counters) return std::nullopt;
  InterfaceCounters::Sums s = counters->totals();
  return platform::Dictionary{
      {kWifiInput, s.wifiIn}, {kWifiOutput, s.wifiOut}, {kCellInput, s.cellIn}, {kCellOutput, s.cellOut}};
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
  if (!dbModel_) dbModel_ = std::make_shared<FlowInfoDBModel>();
  // Without a server address nothing could be sent: the rows stay for later.
  if (!InterfaceRequest::endpoint()) return Log::write("no interface server to send the traffic report to");
  if (!updateQueue_) updateQueue_ = std::make_shared<platform::DispatchQueue>("xq_updateQueue");
  auto self = shared_from_this();
  // The rows are read and shaped off the calling (main) thread.
  ++collecting_;
  updateQueue_->async([self] { self->collectReport(); });
}

int64_t FlowStatisticModel::maxReportRows() {
  return platform::Settings::positiveInteger("maxReportRows", kDefaultMaxReportRows, 1, kMaxReportRowsLimit);
}

// On the report queue: the oldest rows after the cut-off. Rows are taken in
// id order, the order they were stored in, whatever times the wall clock
// gave them.
void FlowStatisticModel::collectReport() {
  struct Done {
    std::atomic<int>& count;
    ~Done() { --count; }
  } done{collecting_};
  if (reportInFlight_) {
    Log::write("is isUploading");
    reportPending_ = true;
    return;
  }
  // Without its device identifier a report would file the rows under
  // another device; they wait for the next report.
  if (!platform::Preferences::standard()->isReadable()) {
    Log::write("preferences cannot be read; the traffic report waits");
    return;
  }
  ReportCutoff::Batch batch = dbModel_->loadUnreported(maxReportRows());
  // One look for a change of time zone per report, not one per row.
  platform::Date::refreshTimeZone();
  platform::Array records;
  records.reserve(batch.rows.size());
  for (const auto& row : batch.rows) records.push_back(reportRecord(*row));
  // The cut-off moves only once the server has answered this report.
  reportFlow(records, batch.mark, batch.more);
}

Value FlowStatisticModel::reportRecord(const FlowStatInfo& row) const {
  Value record{platform::Dictionary{}};
  if (row.timestamp.isDate()) {
    record.set("lastCheckTimeStamp", row.timestamp.date().formatInLoadedZone("yyyy-MM-dd HH:mm:ss"));
  }
  record.set("wifi", row.wIBytes.doubleValue() + row.wOBytes.doubleValue());
  record.set("mobile", row.mIBytes.doubleValue() + row.mOBytes.doubleValue());
  return record;
}

void FlowStatisticModel::reportFlow(const platform::Array& records, std::optional<ReportCutoff::Mark> mark, bool more) {
  if (reportInFlight_) {
    Log::write("is isUploading");
    reportPending_ = true;
    return;
  }
  auto url = InterfaceRequest::endpoint();
  if (!url) return;  // said when the report was asked for
  reportInFlight_ = true;
  isUploading_ = true;
  if (!updateQueue_) updateQueue_ = std::make_shared<platform::DispatchQueue>("xq_updateQueue");
  auto self = shared_from_this();
  std::string address = *url;
  updateQueue_->async([self, address, records, mark, more] { self->sendReport(address, records, mark, more); });
}

void FlowStatisticModel::sendReport(const std::string& url, const platform::Array& records,
                                    std::optional<ReportCutoff::Mark> mark, bool more) {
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
                                [self, mark, more](const platform::Bytes& body,
                                                   const std::optional<platform::HTTPURLResponse>& response,
                                                   const std::optional<platform::Error>& error) {
                                  self->handleReply(body, response, error, mark, more);
                                });
  task->resume();
}

void FlowStatisticModel::handleReply(const platform::Bytes& body,
                                     const std::optional<platform::HTTPURLResponse>& response,
                                     const std::optional<platform::Error>& error,
                                     std::optional<ReportCutoff::Mark> mark, bool more) {
  bool answered = logReply(body, response, error);
  // A cut-off the database refuses is kept in memory, so its rows are not
  // sent again either way.
  bool stored = answered && mark ? FlowInfoDBModel::markReported(*mark, !more) : true;
  // A tick refused while this report was in flight is made up for now, but
  // only after an answer that could be stored: neither a failing server nor
  // a database that refuses writes is met with reports back to back.
  bool pending = reportPending_.exchange(false);
  bool again = answered && stored && (more || pending);
  // Cleared once the answer is handled, so whoever sees the flags clear also
  // sees the cut-off that the answer moved.
  if (again) ++collecting_;
  isUploading_ = false;
  reportInFlight_ = false;
  if (again) {
    auto self = shared_from_this();
    updateQueue_->async([self] { self->collectReport(); });
  }
}

// Server text goes into the lines whole (a NUL included), never through
// printf's %s; answers are logged in short.
bool FlowStatisticModel::logReply(const platform::Bytes& body,
                                  const std::optional<platform::HTTPURLResponse>& response,
                                  const std::optional<platform::Error>& error) {
  if (error) {
    Log::write("reportFlow failed with err:" + error->description);
    return false;
  }
  // Whatever its body says, an answer outside 2xx did not take the rows.
  if (auto failure = InterfaceReply::statusFailure(response)) {
    Log::write("reportFlow failed with err:" + *failure);
    return false;
  }
  InterfaceReply reply = InterfaceReply::parse(body);
  if (!reply.json()) {
    Log::write("reportFlow failed with err:" + reply.parseError().description);
    return false;
  }
  const std::string summary = reply.summary();
  Log::write(summary);
  if (!reply.isAnswered()) {
    Log::write("reportFlow failed with jsonDict:" + summary);
    return false;
  }
  return true;
}
