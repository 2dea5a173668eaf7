// A fresh device root, database manager and interface list for each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "DatabaseManager.h"
#include "FlowStatInfo.h"
#include "device/InterfaceList.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/Settings.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"

class UtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::make_unique<testsupport::TempDeviceRoot>("com.zandorveth.Brookmesh");
    bundlePath_ = root_->path() + "/Brookmesh.app";
    std::filesystem::create_directories(bundlePath_);
    platform::Bundle::setMain(bundlePath_);
    platform::Settings::set("interfacePassword", "7ac41e05");
    // No server unless a test starts one: reports are not sent.
    platform::Settings::set("interfaceServer", "");
    platform::Settings::set("maxReportRows", platform::Value());
    DatabaseManager::resetSharedInstance();
    platform::InterfaceList::setSource([this] { return interfaces_; });
  }

  void TearDown() override {
    platform::InterfaceList::setSource(nullptr);
    DatabaseManager::resetSharedInstance();
    platform::Clock::useReal();
    root_.reset();
  }

  // One link-level entry with counters.
  static platform::InterfaceEntry link(const std::string& name, uint32_t in, uint32_t out) {
    platform::InterfaceEntry e;
    e.name = name;
    e.hasAddress = e.isLinkLevel = e.hasData = true;
    e.receivedBytes = in;
    e.sentBytes = out;
    return e;
  }

  // A sample's counters as the sampler keeps them: `wI` bytes received over
  // Wi-Fi, nothing else, taken at `time`.
  static std::shared_ptr<FlowStatInfo> wifiInRecord(int64_t wI, double time) {
    auto r = std::make_shared<FlowStatInfo>();
    r->wIBytes = wI;
    r->wOBytes = r->mIBytes = r->mOBytes = int64_t{0};
    r->timestamp = platform::Date(time);
    return r;
  }

  std::unique_ptr<testsupport::TempDeviceRoot> root_;
  std::string bundlePath_;
  std::optional<std::vector<platform::InterfaceEntry>> interfaces_ = std::vector<platform::InterfaceEntry>{};
};
