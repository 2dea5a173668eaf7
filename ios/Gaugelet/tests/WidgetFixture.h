// A fresh widget container for each test: its own device root, database and
// an interface list with one Wi-Fi interface whose counters grow.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "DatabaseManager.h"
#include "FlowStatisticModel.h"
#include "device/InterfaceList.h"
#include "device/URLOpener.h"
#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "foundation/Settings.h"
#include "testsupport/FlowInfoRows.h"
#include "testsupport/TempDeviceRoot.h"
#include "uikit/UIApplication.h"

class WidgetTest : public ::testing::Test {
 protected:
  static constexpr const char* kWidgetIdentifier = "com.zandorveth.Brookmesh.Gaugelet";

  void SetUp() override {
    root_ = std::make_unique<testsupport::TempDeviceRoot>(kWidgetIdentifier);
    std::filesystem::create_directories(root_->path() + "/Gaugelet.appex");
    platform::Bundle::setMain(root_->path() + "/Gaugelet.appex");
    platform::Settings::set("interfacePassword", "7ac41e05");
    // No server unless a test names one: reports are not sent.
    platform::Settings::set("interfaceServer", "");
    DatabaseManager::resetSharedInstance();
    platform::InterfaceList::setSource([this] {
      platform::InterfaceEntry wifi;
      wifi.name = "en0";
      wifi.hasAddress = wifi.isLinkLevel = wifi.hasData = true;
      wifi.receivedBytes = received_ += 1000;
      wifi.sentBytes = 500;
      return std::optional<std::vector<platform::InterfaceEntry>>{{wifi}};
    });
  }

  void TearDown() override {
    FlowStatisticModel::shareInstance()->stop();
    platform::InterfaceList::setSource(nullptr);
    platform::URLOpener::setAppBinaryForTesting("");
    platform::UIApplication::sharedApplication().reset();
    DatabaseManager::resetSharedInstance();
    root_.reset();
  }

  // The rows of the widget's own traffic database.
  int rowCount() const {
    std::string path = platform::Container::documentsPath() + "/XQInfo.sqlite";
    return countRows(path);
  }

  static int countRows(const std::string& path) { return testsupport::countFlowInfoRows(path); }

  std::unique_ptr<testsupport::TempDeviceRoot> root_;
  uint32_t received_ = 0;
};
