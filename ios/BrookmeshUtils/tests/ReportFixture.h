// A sampler that reports to a local interface server, on a manual clock. The
// server records every report and answers as the test says: at once, late,
// not until released, or with a hostile answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FlowStatisticModel.h"
#include "Rows.h"
#include "UtilsFixture.h"
#include "foundation/Json.h"
#include "foundation/Preferences.h"
#include "testsupport/LocalServer.h"

class ReportTest : public UtilsTest {
 protected:
  const double now_ = 1800000000.0;

  void SetUp() override {
    UtilsTest::SetUp();
    platform::Clock::useManual(now_);
    server_.server().Post("/interface.php", [this](const httplib::Request& req, httplib::Response& res) {
      answerReport(req, res);
    });
    server_.server().Post("/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++elsewhereRequests_;
      res.set_content("{\"data\":{}}", "application/json");
    });
    server_.start();
    platform::Settings::set("interfaceServer", server_.url());
    sampler_ = std::make_shared<FlowStatisticModel>();
    sampler_->setReportTimeout(5);
    DatabaseManager::shareInstance();
  }

  void TearDown() override {
    release();
    waitFor([this] { return !sampler_->isUploading() && !sampler_->isReportInFlight(); });
    server_.stop();
    UtilsTest::TearDown();
  }

  static bool waitFor(const std::function<bool()>& done, double seconds = 60) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  void answerWith(const std::string& body, const std::string& type = "application/json", double delay = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = body;
    contentType_ = type;
    delay_ = delay;
  }

  // The statement that stores one FlowInfo row.
  static std::string insertSql(double mO, double mI, double wO, double wI, double time) {
    return "insert into FlowInfo (mOByte,mIByte,wOByte,wIByte,timestamp) values (" + std::to_string(mO) + "," +
           std::to_string(mI) + "," + std::to_string(wO) + "," + std::to_string(wI) + "," + std::to_string(time) +
           ");";
  }

  void insertRow(double mO, double mI, double wO, double wI, double time) {
    execSql(DatabaseManager::databasePath(), insertSql(mO, mI, wO, wI, time));
  }

  // The next launch finds the database file damaged, keeps it aside and
  // starts a fresh one.
  void damageTheFileBetweenLaunches() {
    DatabaseManager::resetSharedInstance();
    std::filesystem::resize_file(DatabaseManager::databasePath(), 40);
    DatabaseManager::shareInstance();
  }

  // While held, the server takes requests but answers none.
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }

  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

  size_t requestCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
  }

  // Runs one report and waits until its answer has been handled.
  void report() {
    size_t before = requestCount();
    sampler_->getFlowInfos();
    ASSERT_TRUE(waitFor([&] { return requestCount() > before && !sampler_->isUploading(); }));
  }

  platform::Value lastEnvelope() {
    std::lock_guard<std::mutex> lock(mutex_);
    return platform::Json::parse(requests_.back().body).value_or(platform::Value());
  }

  static std::vector<double> wifiOf(const platform::Value& envelope) {
    std::vector<double> wifi;
    for (const platform::Value& r : envelope["interface"]["para"]["totalList"].array()) {
      wifi.push_back(r["wifi"].doubleValue());
    }
    return wifi;
  }

  // The wifi bytes of the rows the last report carried, in order.
  std::vector<double> reportedWifi() { return wifiOf(lastEnvelope()); }

  // The same for every report the server took, in the order they came.
  std::vector<std::vector<double>> everyReportedWifi() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::vector<double>> reports;
    for (const auto& request : requests_) {
      reports.push_back(wifiOf(platform::Json::parse(request.body).value_or(platform::Value())));
    }
    return reports;
  }

  double cutoff() { return platform::Preferences::standard()->doubleValue("nLastCheckTimestamp"); }

  testsupport::LocalServer server_;
  std::shared_ptr<FlowStatisticModel> sampler_;
  std::mutex mutex_;
  std::vector<httplib::Request> requests_;
  std::string answer_ = "{\"data\":{}}";
  std::string contentType_ = "application/json";
  double delay_ = 0;
  int status_ = 200;
  // When set, answers in place of answer_.
  std::function<void(httplib::Response&)> hostileAnswer_;
  int elsewhereRequests_ = 0;
  bool held_ = false;
  std::condition_variable released_;

 private:
  void answerReport(const httplib::Request& req, httplib::Response& res) {
    std::string answer, type;
    double delay;
    int status;
    std::function<void(httplib::Response&)> hostile;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      requests_.push_back(req);
      released_.wait(lock, [this] { return !held_; });
      answer = answer_;
      type = contentType_;
      delay = delay_;
      status = status_;
      hostile = hostileAnswer_;
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    if (hostile) return hostile(res);
    res.status = status;
    res.set_content(answer, type.c_str());
  }
};
