// The fixture of the app-shell tests: a fresh device root with a copy of the
// app's own bundle as the main bundle, a local interface server that records
// the interfaces called, Wi-Fi counters that grow with every sample, and the
// outside-service clients and the application object reset.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/tests/support/FakeInterfaceServer.h"
#include "app/AppDelegate.h"
#include "DatabaseManager.h"
#include "FlowStatisticModel.h"
#include "modules/XQJPushInterface.h"
#include "updater/XQUpdateUtils.h"
#include "device/InterfaceList.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "foundation/Settings.h"
#include "script/ExceptionsModule.h"
#include "services/AnalyticsClient.h"
#include "services/PushClient.h"
#include "services/ShareClient.h"
#include "services/StoreUpdateChecker.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"
#include "uikit/UIApplication.h"

namespace apptest {

constexpr double kTimeout = 60;

inline void resetClients() {
  platform::PushClient::shared().resetForTesting();
  platform::AnalyticsClient::shared().resetForTesting();
  platform::ShareClient::shared().resetForTesting();
  platform::StoreUpdateChecker::shared().resetForTesting();
  platform::UIApplication::sharedApplication().reset();
  XQJPushInterface::shareInstance()->setUserInfos(std::nullopt);
  platform::ExceptionsModule::resetReloadAttemptsForTesting();
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appBundle_ = root_.path() + "/Brookmesh.app";
    std::filesystem::copy(BROOKMESH_APP_BUNDLE_SOURCE, appBundle_, std::filesystem::copy_options::recursive);
    platform::Bundle::setMain(appBundle_);
    platform::Settings::reset();
    platform::Settings::set("interfaceServer", server_.url());
    DatabaseManager::resetSharedInstance();
    platform::InterfaceList::setSource([this] { return growingWifiCounters(); });
    resetClients();
  }

  void TearDown() override {
    waitForUpdateToEnd();
    auto sampler = FlowStatisticModel::shareInstance();
    platform::RunLoop::main().runUntil([&] { return !sampler->isUploading(); }, kTimeout);
    sampler->stop();
    // Drops the delegate with its window, root view and bridge.
    platform::UIApplication::sharedApplication().reset();
    resetClients();
    platform::InterfaceList::setSource(nullptr);
    DatabaseManager::resetSharedInstance();
    platform::Bundle::setMain("");
    platform::Clock::useReal();
  }

  std::shared_ptr<AppDelegate> launch(const platform::Dictionary& launchOptions = {}) {
    auto delegate = std::make_shared<AppDelegate>();
    EXPECT_TRUE(platform::UIApplication::sharedApplication().launch(delegate, launchOptions));
    return delegate;
  }

  bool waitForLog(const std::string& text, int times = 1) {
    return platform::RunLoop::main().runUntil([&] { return log_.count(text) >= times; }, kTimeout);
  }

  // Every check that started has reported its last code.
  void waitForUpdateToEnd() {
    platform::RunLoop::main().runUntil(
        [this] {
          int ended = 0;
          for (const char* code : {"updateCheckResult:0", "updateCheckResult:5", "updateCheckResult:8",
                                   "updateCheckResult:9"}) {
            ended += log_.count(code);
          }
          return ended >= log_.count("updateCheckResult:1");
        },
        kTimeout);
  }

  std::string cachePath(const std::string& name) const { return XQUpdateUtils::cachePath() + "/" + name; }

  // Each reading adds 1000 bytes in and 100 out on "en0".
  std::optional<std::vector<platform::InterfaceEntry>> growingWifiCounters() {
    std::lock_guard<std::mutex> lock(readingsMutex_);
    ++readings_;
    platform::InterfaceEntry en0;
    en0.name = "en0";
    en0.hasAddress = en0.isLinkLevel = en0.hasData = true;
    en0.receivedBytes = 1000 * readings_;
    en0.sentBytes = 100 * readings_;
    return std::vector<platform::InterfaceEntry>{en0};
  }

  testsupport::TempDeviceRoot root_;
  FakeInterfaceServer server_;
  testsupport::LogCapture log_;
  std::string appBundle_;
  std::mutex readingsMutex_;
  uint32_t readings_ = 0;
};

}  // namespace apptest
