/*
 * Tests follow DeviceHelper's location path from prepareLocation through a location update and
 * reverse geocoding to the stored province, the kLocationNotification post and the getLocation
 * answer. Positions, errors, authorisation and geocoding results come from device.json in the
 * temporary root, written before locate. The fixture collects notification payloads in posted. It
 * clears the shared instance's province and drains the main run loop at both ends, because that
 * instance outlives each test. getLocation runs on a separate DeviceHelper, yet its answers track
 * the shared instance's province.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DeviceHelper.h"
#include "foundation/Files.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "script/ExportedMethod.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"

using platform::Array;
using platform::RunLoop;
using platform::Value;

namespace {

class DeviceHelperLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Draining first stops blocks left by earlier tests from posting to this test's observer.
    RunLoop::main().runPending();
    helper->setProvince(std::nullopt);
    token = platform::NotificationCenter::defaultCenter().addObserver(
        DeviceHelper::kLocationNotification,
        [this](const std::string&, const Value& userInfo) { posted.push_back(userInfo); });
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    // Updates are stopped so no further delivery reaches a later test.
    if (auto manager = helper->locationManager()) manager->stopUpdatingLocation();
    RunLoop::main().runPending();
    helper->setProvince(std::nullopt);
  }

  void writeProfile(const std::string& json) {
    ASSERT_TRUE(platform::Files::writeAtomically(root.path() + "/device.json", json));
  }
  // Runs the launch's location step and lets the main run loop deliver the
  // fix and the geocode (each a queued block, so two turns suffice).
  void locate() {
    helper->prepareLocation();
    for (int turn = 0; turn < 4; ++turn) RunLoop::main().runPending();
  }
  // What the script layer gets from getLocation on the runtime's instance.
  Array getLocation() {
    Array response;
    platform::ExportedMethod::Arguments arguments;
    // The single callback captures the answer, one string that is "" while no province is known.
    arguments.callbacks = {platform::Callback([&](const Array& r) { response = r; })};
    module.methodNamed("getLocation")->invoke(module, arguments);
    return response;
  }

  testsupport::TempDeviceRoot root;
  std::shared_ptr<DeviceHelper> helper = DeviceHelper::shareInstance();
  DeviceHelper module;  // the runtime's own instance
  // token is the observer handle that TearDown removes.
  int token = 0;
  std::vector<Value> posted;
};

TEST_F(DeviceHelperLocationTest, OnlyTheLastFixOfADeliveryIsGeocodedOnce) {
  writeProfile(R"({"location": {"fixes": [{"latitude": 39.9, "longitude": 116.4},
                                           {"latitude": 31.2, "longitude": 121.5}]},
                   "geocoding": {"places": [{"latitude": 39.9, "longitude": 116.4, "province": "Beijing"},
                                            {"latitude": 31.2, "longitude": 121.5, "province": "Shanghai"}]}})");
  EXPECT_EQ(getLocation(), Array{""});
  locate();
  // One delivery carries two positions; updates stop, only the last (31.2, 121.5) is geocoded, and
  // one post follows.
  EXPECT_FALSE(helper->locationManager()->isUpdatingLocation());
  EXPECT_EQ(helper->province(), "Shanghai");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], Value(platform::Dictionary{{"province", "Shanghai"}}));
  EXPECT_EQ(getLocation(), Array{"Shanghai"});
  EXPECT_FALSE(module.province());  // kept in the shared instance only
}

TEST_F(DeviceHelperLocationTest, SeveralPlacemarksGiveTheLastOnesArea) {
  // The default geocoding result has two placemarks, and the last one's province is kept.
  writeProfile(R"({"location": {"fixes": [{"latitude": 30, "longitude": 120}]},
                   "geocoding": {"default": ["Jiangsu", "Zhejiang"]}})");
  locate();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["province"], Value("Zhejiang"));
  EXPECT_EQ(helper->province(), "Zhejiang");
}

TEST_F(DeviceHelperLocationTest, ZeroCoordinateIsDropped) {
  // A position with either coordinate exactly zero is ignored: no geocode, no province and no
  // post. Both iterations share one fixture, so the province stays unset between them.
  for (const char* fix : {R"({"latitude": 0.0, "longitude": 121.5})", R"({"latitude": 31.2, "longitude": 0})"}) {
    SCOPED_TRACE(fix);
    writeProfile(std::string(R"({"location": {"fixes": [)") + fix + R"(]}, "geocoding": {"default": "Anywhere"}})");
    locate();
    EXPECT_FALSE(helper->province());
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(getLocation(), Array{""});
  }
}

TEST_F(DeviceHelperLocationTest, FailedGeocodeKeepsTheEarlierProvince) {
  writeProfile(R"({"location": {"fixes": [{"latitude": 31.2, "longitude": 121.5}]},
                   "geocoding": {"error": "network down"}})");
  locate();
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(getLocation(), Array{""});

  helper->setProvince("Guangdong");
  writeProfile(R"({"location": {"fixes": [{"latitude": 31.2, "longitude": 121.5}]},
                   "geocoding": {"default": []}})");  // no placemark
  locate();
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(getLocation(), Array{"Guangdong"});
}

TEST_F(DeviceHelperLocationTest, PlacemarkWithoutAreaPostsNothing) {
  writeProfile(R"({"location": {"fixes": [{"latitude": 31.2, "longitude": 121.5}]},
                   "geocoding": {"default": null}})");
  // Unlike an error, a placemark with no area clears the province that was set, though it still
  // posts nothing.
  helper->setProvince("Guangdong");
  locate();
  EXPECT_TRUE(posted.empty());
  EXPECT_FALSE(helper->province());
  EXPECT_EQ(getLocation(), Array{""});
}

TEST_F(DeviceHelperLocationTest, EmptyProvinceIsPassedOnUnchanged) {
  writeProfile(R"({"location": {"fixes": [{"latitude": 31.2, "longitude": 121.5}]},
                   "geocoding": {"default": ""}})");
  // An empty province is stored and posted as given, unlike a null one.
  locate();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["province"], Value(""));
  EXPECT_EQ(helper->province(), "");
}

TEST_F(DeviceHelperLocationTest, LocationErrorIsLoggedAndUpdatesGoOn) {
  writeProfile(R"({"location": {"error": "no signal", "fixes": [{"latitude": 31.2, "longitude": 121.5}]},
                   "geocoding": {"default": "Shanghai"}})");
  testsupport::LogCapture log;
  locate();
  EXPECT_TRUE(log.contains("Error Domain=kCLErrorDomain Code=0 \"no signal\""));
  EXPECT_EQ(helper->province(), "Shanghai");
}

TEST_F(DeviceHelperLocationTest, DeniedAuthorisationLeavesNoProvince) {
  writeProfile(R"({"location": {"authorization": "denied", "fixes": [{"latitude": 31.2, "longitude": 121.5}]},
                   "geocoding": {"default": "Shanghai"}})");
  testsupport::LogCapture log;
  locate();
  EXPECT_TRUE(log.contains("Code=1"));
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(getLocation(), Array{""});
}

}  // namespace
