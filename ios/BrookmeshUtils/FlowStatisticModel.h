// FlowStatisticModel: the process-wide traffic sampler and reporter. While
// started it takes a sample of the interface byte counters every 10 seconds
// and stores the interval as a FlowInfo row, and every 3600 seconds sends the
// rows stored since the last answered report to the interface server.
// start() and stop() are called on the main thread; the timers run on the
// run loop of the thread that called start().
//
// A report carries at most the setting "maxReportRows" rows (2000 when not
// set), in the order they were stored, read on the report queue. When the
// server answers, the cut-off (ReportCutoff) moves to the last row carried,
// so a row is reported whatever time the wall clock stamped it with. When
// the report was full, or a report tick came while it was in flight, the
// next report goes at once, unless the database refused to store the
// cut-off: then the next report waits for the report timer. One report is in flight at a time, also across
// stop() and start(), so no row is sent twice unless an answer is lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "FlowInfoDBModel.h"
#include "foundation/URLRequest.h"
#include "foundation/Value.h"

namespace platform {
class DispatchQueue;
class Timer;
}  // namespace platform

class FlowStatisticModel;

class FlowStatisticModelDelegate {
 public:
  virtual ~FlowStatisticModelDelegate() = default;
  virtual void didGetFlowCount(FlowStatisticModel&) {}
};

class FlowStatisticModel : public std::enable_shared_from_this<FlowStatisticModel> {
 public:
  // Keys of the counter dictionary.
  static constexpr const char* kWifiInput = "nWifiFlowCountInput";
  static constexpr const char* kWifiOutput = "nWifiFlowCountOutput";
  static constexpr const char* kCellInput = "nCellFlowCountInput";
  static constexpr const char* kCellOutput = "nCellFlowCountOutput";
  static constexpr double kCheckInterval = 10.0;
  static constexpr double kReportInterval = 3600.0;
  static constexpr int64_t kDefaultMaxReportRows = 2000;
  static constexpr int64_t kMaxReportRowsLimit = 100000;

  static std::shared_ptr<FlowStatisticModel> shareInstance();

  // Instances must be owned by a shared_ptr: the timers hold their sampler.
  FlowStatisticModel() = default;
  explicit FlowStatisticModel(FlowStatisticModelDelegate* delegate) : delegate_(delegate) {}
  ~FlowStatisticModel();

  void start();
  void stop();
  // Replaces any running timers, then samples and reports at once.
  void startTimer();
  void stopTimer();

  // Takes one sample: the sample timer's action.
  void checkFlow();
  // Whether the latest sample was stored in the traffic database (true
  // before the first). A sample that could not be stored leaves its traffic
  // to the next stored one.
  bool lastSampleStored() const { return lastSampleStored_; }
  // The four counter sums; all 0 when the interface list cannot be read.
  static platform::Dictionary getDataCounters();
  // The same, or nullopt when the interface list cannot be read.
  static std::optional<platform::Dictionary> readDataCounters();
  static std::string bytesToAvaiUnit(int64_t bytes);

  // Has the rows since the cut-off collected and reported on the report
  // queue: the report timer's action. Returns at once.
  void getFlowInfos();
  // Sends one report unless one is in flight. When the server answers it,
  // the cut-off moves to `mark` (if given), and with `more` the next report
  // is collected at once.
  void reportFlow(const platform::Array& records, std::optional<ReportCutoff::Mark> mark = std::nullopt,
                  bool more = false);
  // The setting "maxReportRows" held to 1..kMaxReportRowsLimit, or
  // kDefaultMaxReportRows.
  static int64_t maxReportRows();

  const std::string& wifiFlowCount() const { return wifiFlowCount_; }
  const std::string& cellFlowCount() const { return cellFlowCount_; }
  FlowStatisticModelDelegate* delegate() const { return delegate_; }
  void setDelegate(FlowStatisticModelDelegate* delegate) { delegate_ = delegate; }
  const std::shared_ptr<platform::Timer>& checkTimer() const { return checkTimer_; }
  void setCheckTimer(std::shared_ptr<platform::Timer> timer) { checkTimer_ = std::move(timer); }
  const std::shared_ptr<platform::Timer>& reportTimer() const { return reportTimer_; }
  void setReportTimer(std::shared_ptr<platform::Timer> timer) { reportTimer_ = std::move(timer); }
  const std::shared_ptr<FlowInfoDBModel>& dbModel() const { return dbModel_; }
  void setDbModel(std::shared_ptr<FlowInfoDBModel> model) { dbModel_ = std::move(model); }

  bool isChecking() const { return isChecking_; }
  bool isUploading() const { return isUploading_; }
  // A report is being collected, sent or awaited; unlike isUploading(),
  // stop() does not clear it.
  bool isReportInFlight() const { return reportInFlight_ || collecting_ > 0; }
  // The report's network timeout, 60 seconds unless changed.
  void setReportTimeout(double seconds) { reportTimeout_ = seconds; }

 private:
  platform::Value reportRecord(const FlowStatInfo& row) const;
  void collectReport();
  void noteSampleStored(bool stored);
  void sendReport(const std::string& url, const platform::Array& records, std::optional<ReportCutoff::Mark> mark,
                  bool more);
  void handleReply(const platform::Bytes& body, const std::optional<platform::HTTPURLResponse>& response,
                   const std::optional<platform::Error>& error, std::optional<ReportCutoff::Mark> mark, bool more);
  // Logs the outcome of a report; true when the server answered it.
  bool logReply(const platform::Bytes& body, const std::optional<platform::HTTPURLResponse>& response,
                const std::optional<platform::Error>& error);

  bool isChecking_ = false;
  std::atomic<bool> lastSampleStored_{true};
  std::atomic<bool> isUploading_{false};
  std::atomic<bool> reportInFlight_{false};
  std::atomic<bool> reportPending_{false};  // a tick was refused while in flight
  std::atomic<int> collecting_{0};           // collections queued or running
  std::shared_ptr<platform::DispatchQueue> updateQueue_;
  std::string wifiFlowCount_;
  std::string cellFlowCount_;
  FlowStatisticModelDelegate* delegate_ = nullptr;
  std::shared_ptr<platform::Timer> checkTimer_;
  std::shared_ptr<platform::Timer> reportTimer_;
  std::shared_ptr<FlowInfoDBModel> dbModel_;
  double reportTimeout_ = 60;
};
