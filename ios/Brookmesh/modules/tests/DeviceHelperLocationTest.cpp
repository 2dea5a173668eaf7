/*
 * Tests DeviceHelper's location flow end to end. A device.json profile under a temporary device
 * root supplies the location fixes, the errors and the geocoding answers, and the main run loop is
 * pumped to deliver them. Checks cover the province kept in the shared instance, the notification
 * posted for each geocode, and what getLocation returns through the runtime's own module instance.
 * The shared instance outlives each test, so SetUp and TearDown reset its province and drain the
 * run loop.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "modules/DeviceHelper.h"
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
    // Drains blocks queued by an earlier test so they cannot post into this test's observer.
    RunLoop::main().runPending();
    // The shared instance persists across tests, so its province is cleared before each one.
    helper->setProvince(std::nullopt);
    token = platform::NotificationCenter::defaultCenter().addObserver(
        DeviceHelper::kLocationNotification,
        [this](const std::string&, const Value& userInfo) { posted.push_back(userInfo); });
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    // Stops updates so the next test's prepareLocation starts from a stopped manager.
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
    // Four turns, double the two needed, leave room for one extra hop without hanging the test.
    for (int turn = 0; turn < 4; ++turn) RunLoop::main().runPending();
  }
  // What the script layer gets from getLocation on the runtime's instance.
  Array getLocation() {
    Array response;
    platform::ExportedMethod::Arguments arguments;
    arguments.callbacks = {platform::Callback([&](const Array& r) { response = r; })};
    // Goes through the exported method table, so this covers the signature registration as well as
    // the handler.
    module.methodNamed("getLocation")->invoke(module, arguments);
    return response;
  }

  testsupport::TempDeviceRoot root;
  std::shared_ptr<DeviceHelper> helper = DeviceHelper::shareInstance();
  DeviceHelper module;  // the runtime's own instance
  int token = 0;
  std::vector<Value> posted;
};

// Two fixes in one delivery give one post, with the last fix's province; the first fix is never
// geocoded.
TEST_F(DeviceHelperLocationTest, OnlyTheLastFixOfADeliveryIsGeocodedOnce) {
  writeProfile(R"({"location": {"fixes": [{"latitude": 39.9, "longitude": 116.4},
                                           {"latitude": 31.2, "longitude": 121.5}]},
                   "geocoding": {"places": [{"latitude": 39.9, "longitude": 116.4, "province": "Beijing"},
                                            {"latitude": 31.2, "longitude": 121.5, "province": "Shanghai"}]}})");
  // Before any fix the answer is [""], not an empty array.
  EXPECT_EQ(getLocation(), Array{""});
  locate();
  EXPECT_FALSE(helper->locationManager()->isUpdatingLocation());
  EXPECT_EQ(helper->province(), "Shanghai");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], Value(platform::Dictionary{{"province", "Shanghai"}}));
  EXPECT_EQ(getLocation(), Array{"Shanghai"});
  // Only the shared instance keeps the province; getLocation on the module still answers it.
  EXPECT_FALSE(module.province());  // kept in the shared instance only
}

// One fix and one geocoding answer: what is posted, and the province kept
// after (which getLocation answers, "" for none).
struct GeocodingCase {
  std::string name;
  std::string fix;
  std::string geocoding;
  std::optional<std::string> before;
  std::optional<std::string> posted;
  std::optional<std::string> after;
};

class GeocodingAnswerTest : public DeviceHelperLocationTest, public ::testing::WithParamInterface<GeocodingCase> {};

TEST_P(GeocodingAnswerTest, DecidesThePostAndTheProvince) {
  const GeocodingCase& c = GetParam();
  // Seeds the province so the cases can show whether an answer keeps, replaces or clears it.
  helper->setProvince(c.before);
  // The single fix and the geocoding object are spliced into one profile.
  writeProfile(R"({"location": {"fixes": [)" + c.fix + R"(]}, "geocoding": )" + c.geocoding + "}");
  locate();
  if (c.posted) {
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], Value(platform::Dictionary{{"province", *c.posted}}));
  } else {
    EXPECT_TRUE(posted.empty());
  }
  EXPECT_EQ(helper->province(), c.after);
  EXPECT_EQ(getLocation(), Array{c.after.value_or("")});
}

const char* const kFix = R"({"latitude": 31.2, "longitude": 121.5})";
const std::optional<std::string> kNone;

// The name field becomes each case's test name. A zero latitude or longitude drops the fix before
// geocoding, a failure or an empty list keeps the earlier province, and a null area clears it
// without posting.
INSTANTIATE_TEST_SUITE_P(
    Answers, GeocodingAnswerTest,
    ::testing::Values(
        GeocodingCase{"SeveralPlacemarksGiveTheLastOnesArea", R"({"latitude": 30, "longitude": 120})",
                      R"({"default": ["Jiangsu", "Zhejiang"]})", kNone, "Zhejiang", "Zhejiang"},
        GeocodingCase{"ZeroLatitudeIsDropped", R"({"latitude": 0.0, "longitude": 121.5})",
                      R"({"default": "Anywhere"})", kNone, kNone, kNone},
        GeocodingCase{"ZeroLongitudeIsDropped", R"({"latitude": 31.2, "longitude": 0})", R"({"default": "Anywhere"})",
                      kNone, kNone, kNone},
        GeocodingCase{"FailedGeocodeLeavesNone", kFix, R"({"error": "network down"})", kNone, kNone, kNone},
        GeocodingCase{"FailedGeocodeKeepsTheEarlierProvince", kFix, R"({"error": "network down"})", "Guangdong",
                      kNone, "Guangdong"},
        GeocodingCase{"NoPlacemarkKeepsTheEarlierProvince", kFix, R"({"default": []})", "Guangdong", kNone,
                      "Guangdong"},
        GeocodingCase{"PlacemarkWithoutAreaPostsNothingAndClearsTheProvince", kFix, R"({"default": null})",
                      "Guangdong", kNone, kNone},
        GeocodingCase{"EmptyProvinceIsPassedOnUnchanged", kFix, R"({"default": ""})", kNone, "", ""}),
    [](const ::testing::TestParamInfo<GeocodingCase>& row) { return row.param.name; });

// A location error is only logged; the fix in the same profile is still geocoded.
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
  // A denied authorisation is logged with code 1, and no fix is delivered.
  EXPECT_TRUE(log.contains("Code=1"));
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(getLocation(), Array{""});
}

}  // namespace
