/*
 * Checks how DeviceProfile turns device.json under a temporary device root into typed fields, and
 * that CarrierInfo, WifiInfo, Reachability and URLOpener answer from that same profile.
 * DeviceProfile::current() reads the file the fixture writes, while parse() takes text plus a name
 * used in log lines, so parsing cases never touch the disk. The tests cover the fallback with no
 * file, every field of a full file, rejection of one bad field at a time with a log line naming
 * it, content that is not an object, rereading after the file changes, and how geocodeAnswerFor
 * chooses an answer for a coordinate.
 */
#include "device/DeviceProfile.h"

#include <gtest/gtest.h>

#include <functional>

#include "device/CarrierInfo.h"
#include "device/Reachability.h"
#include "device/URLOpener.h"
#include "device/WifiInfo.h"
#include "foundation/Files.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDeviceRoot.h"

using platform::AuthorizationStatus;
using platform::DeviceProfile;

namespace {

class DeviceProfileTest : public ::testing::Test {
 protected:
  // Writes atomically, so current() never sees a half-written profile. A failing ASSERT here ends
  // only this helper, not the calling test.
  void writeProfile(const std::string& json) {
    ASSERT_TRUE(platform::Files::writeAtomically(root.path() + "/device.json", json));
  }

  // Built anew for each test. The first test relies on it holding no device.json.
  testsupport::TempDeviceRoot root;
};

// With no file the fallback is not all-empty: systemVersion still reads "8.0", while every helper
// class reports nothing.
TEST_F(DeviceProfileTest, MissingFileIsAPhoneWithoutSimWifiLocationOrShareTargets) {
  auto profile = DeviceProfile::current();
  EXPECT_FALSE(profile->carrierName);
  EXPECT_FALSE(profile->mobileCountryCode);
  EXPECT_FALSE(platform::CarrierInfo::subscriberCellularProvider());
  // WifiInfo answers per interface name, and with no profile even "en0" gives an empty dictionary.
  EXPECT_TRUE(platform::WifiInfo::currentNetworkInfo("en0").empty());
  EXPECT_FALSE(platform::Reachability::isReachableViaWWAN());
  EXPECT_EQ(profile->locationAuthorization, AuthorizationStatus::NotDetermined);
  EXPECT_TRUE(profile->locationFixes.empty());
  EXPECT_TRUE(profile->installedSchemes.empty());
  // canOpenURL for another app's scheme depends on installedSchemes, so with none listed it is
  // refused.
  EXPECT_FALSE(platform::URLOpener::canOpenURL("weixin://"));
  EXPECT_EQ(profile->systemVersion, "8.0");
}

TEST_F(DeviceProfileTest, ReadsEveryField) {
  // The schemes are given in mixed case and with a trailing "://" or ":", and the second fix has a
  // negative latitude that is still in range.
  writeProfile(R"({
    "systemVersion": "9.3",
    "carrier": {"name": "China Mobile", "mobileCountryCode": "460"},
    "wifi": {"ssid": "Home", "bssid": "a0:b1:c2:d3:e4:f5"},
    "cellular": true,
    "location": {"authorization": "authorizedWhenInUse",
                 "fixes": [{"latitude": 31.5, "longitude": 121.25}, {"latitude": -1, "longitude": 2}],
                 "error": "no signal"},
    "geocoding": {"places": [{"latitude": 31.5, "longitude": 121.25, "province": "Shanghai"}],
                  "default": ["A", null]},
    "installedSchemes": ["WeiXin", "mqqapi://", "sinaweibo:"],
    "analytics": {"onlineParams": {"k": "v"}, "adURL": "http://127.0.0.1/ad"}
  })");
  auto p = DeviceProfile::current();
  EXPECT_EQ(p->systemVersion, "9.3");
  auto carrier = platform::CarrierInfo::subscriberCellularProvider();
  ASSERT_TRUE(carrier);
  EXPECT_EQ(carrier->carrierName, "China Mobile");
  EXPECT_EQ(carrier->mobileCountryCode, "460");
  auto wifi = platform::WifiInfo::currentNetworkInfo("en0");
  EXPECT_EQ(wifi["SSID"], platform::Value("Home"));
  EXPECT_EQ(wifi["BSSID"], platform::Value("a0:b1:c2:d3:e4:f5"));
  // Wi-Fi data is reported only for "en0"; another interface gets an empty dictionary even when
  // the profile has Wi-Fi.
  EXPECT_TRUE(platform::WifiInfo::currentNetworkInfo("en1").empty());
  EXPECT_TRUE(platform::Reachability::isReachableViaWWAN());
  EXPECT_EQ(p->locationAuthorization, AuthorizationStatus::AuthorizedWhenInUse);
  ASSERT_EQ(p->locationFixes.size(), 2u);
  EXPECT_DOUBLE_EQ(p->locationFixes[1].coordinate.latitude, -1);
  EXPECT_EQ(p->locationError, "no signal");
  ASSERT_EQ(p->geocodePlaces.size(), 1u);
  ASSERT_TRUE(p->geocodeDefault);
  // The default ["A", null] yields two placemarks: the null entry still counts, just without an
  // area.
  EXPECT_EQ(p->geocodeDefault->placemarks.size(), 2u);
  // Each scheme is lowercased and stripped of its trailing "://" or ":", so three differently
  // written entries become three bare names.
  EXPECT_EQ(p->installedSchemes, (std::vector<std::string>{"weixin", "mqqapi", "sinaweibo"}));
  // The query is normalised the same way, so upper case plus "://" still matches.
  EXPECT_TRUE(p->isSchemeInstalled("MQQAPI://"));
  EXPECT_EQ(p->analyticsOnlineParams->at("k"), platform::Value("v"));
  EXPECT_EQ(p->analyticsAdURL, "http://127.0.0.1/ad");
}

// A field of the wrong kind is logged by name and ignored; the others count.
struct BadField {
  // The input text, holding exactly one ill-typed field.
  const char* json;
  // Dotted path of the bad field, as it must appear in the "ignoring" log line.
  const char* field;
  // Confirms that the bad field is unset and that a neighbouring field still loaded.
  std::function<void(const DeviceProfile&)> check;
};

TEST_F(DeviceProfileTest, BadFieldsAreLoggedAndIgnoredOneByOne) {
  // The cases cover wrong types, a latitude of 91 (past 90, so the fix is refused just like a
  // mistyped one) and an object where an array belongs. The logged path names the deepest bad
  // part, with array indices counted in the input.
  const BadField cases[] = {
      {R"({"carrier": {"name": 5, "mobileCountryCode": "460"}})", "carrier.name",
       [](const DeviceProfile& p) {
         EXPECT_FALSE(p.carrierName);
         // Rejection works field by field inside an object: a bad name leaves the country code in
         // place.
         EXPECT_EQ(p.mobileCountryCode, "460");
       }},
      {R"({"carrier": "China Mobile", "cellular": true})", "carrier",
       [](const DeviceProfile& p) {
         // A carrier that is not an object is dropped whole, and later top-level fields are still
         // read.
         EXPECT_FALSE(p.carrierName);
         EXPECT_TRUE(p.cellular);
       }},
      {R"({"wifi": {"ssid": ["x"], "bssid": "aa:bb"}})", "wifi.ssid",
       [](const DeviceProfile& p) {
         EXPECT_FALSE(p.wifiSSID);
         EXPECT_EQ(p.wifiBSSID, "aa:bb");
       }},
      {R"({"cellular": "yes", "systemVersion": "10.0"})", "cellular",
       [](const DeviceProfile& p) {
         // "yes" is not a boolean, so cellular stays false rather than being guessed from the
         // text.
         EXPECT_FALSE(p.cellular);
         EXPECT_EQ(p.systemVersion, "10.0");
       }},
      {R"({"systemVersion": 9.3})", "systemVersion",
       [](const DeviceProfile& p) { EXPECT_EQ(p.systemVersion, "8.0"); }},
      {R"({"location": {"authorization": "maybe", "fixes": [{"latitude": 1, "longitude": 2}]}})",
       "location.authorization",
       [](const DeviceProfile& p) {
         // An unknown authorization word, with fixes present, gives AuthorizedAlways and not the
         // NotDetermined of a missing file.
         EXPECT_EQ(p.locationAuthorization, AuthorizationStatus::AuthorizedAlways);
         EXPECT_EQ(p.locationFixes.size(), 1u);
       }},
      {R"({"location": {"fixes": [{"latitude": "1", "longitude": 2}, {"latitude": 3, "longitude": 4}]}})",
       "location.fixes[0]",
       [](const DeviceProfile& p) {
         ASSERT_EQ(p.locationFixes.size(), 1u);
         // Only the bad entry is dropped. The surviving fix was input index 1, although the log
         // reports index 0 as the bad one.
         EXPECT_DOUBLE_EQ(p.locationFixes[0].coordinate.latitude, 3);
       }},
      {R"({"location": {"fixes": [{"latitude": 91, "longitude": 0}]}})", "location.fixes[0]",
       [](const DeviceProfile& p) { EXPECT_TRUE(p.locationFixes.empty()); }},
      {R"({"location": {"fixes": {"latitude": 1, "longitude": 2}}})", "location.fixes",
       [](const DeviceProfile& p) { EXPECT_TRUE(p.locationFixes.empty()); }},
      {R"({"geocoding": {"places": [{"latitude": 1, "longitude": 2, "province": 7}], "default": "B"}})",
       "geocoding.places[0].province",
       [](const DeviceProfile& p) {
         // A place with a bad province is dropped whole, while a default given as a plain string
         // still yields a default answer.
         EXPECT_TRUE(p.geocodePlaces.empty());
         EXPECT_TRUE(p.geocodeDefault);
       }},
      {R"({"installedSchemes": ["weixin", 3, ""]})", "installedSchemes[1]",
       [](const DeviceProfile& p) { EXPECT_EQ(p.installedSchemes, std::vector<std::string>{"weixin"}); }},
      {R"({"installedSchemes": "weixin"})", "installedSchemes",
       [](const DeviceProfile& p) { EXPECT_TRUE(p.installedSchemes.empty()); }},
      {R"({"analytics": {"onlineParams": [1], "adURL": "u"}})", "analytics.onlineParams",
       [](const DeviceProfile& p) {
         // An array where an object belongs leaves onlineParams unset, and adURL is still read.
         EXPECT_FALSE(p.analyticsOnlineParams);
         EXPECT_EQ(p.analyticsAdURL, "u");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // A fresh capture each round, so a log line from one case cannot satisfy the next.
    testsupport::LogCapture log;
    DeviceProfile p = DeviceProfile::parse(c.json, "device.json");
    // On failure, prints every captured line so the actual wording can be compared.
    EXPECT_TRUE(log.contains(std::string("ignoring \"") + c.field + "\"")) << ::testing::PrintToString(log.lines());
    c.check(p);
  }
}

TEST_F(DeviceProfileTest, ContentThatIsNotAnObjectGivesTheEmptyProfile) {
  // Unparsable text, an array and a bare string are all refused as a whole, and the log line uses
  // the name passed to parse().
  for (const char* text : {"{not json", "[1, 2]", "\"text\""}) {
    SCOPED_TRACE(text);
    testsupport::LogCapture log;
    DeviceProfile p = DeviceProfile::parse(text, "device.json");
    EXPECT_TRUE(log.contains("device.json: ignored"));
    EXPECT_FALSE(p.carrierName);
    EXPECT_TRUE(p.installedSchemes.empty());
  }
}

TEST_F(DeviceProfileTest, ChangedFileIsReadAgain) {
  writeProfile(R"({"carrier": {"name": "One"}})");
  EXPECT_EQ(DeviceProfile::current()->carrierName, "One");
  // While the file is unchanged, current() hands back the same shared object; EXPECT_EQ on
  // shared_ptr compares the pointers.
  EXPECT_EQ(DeviceProfile::current(), DeviceProfile::current());
  writeProfile(R"({"carrier": {"name": "Two"}})");
  EXPECT_EQ(DeviceProfile::current()->carrierName, "Two");
  std::remove((root.path() + "/device.json").c_str());
  // After the file is deleted, the fallback profile returns instead of the last one read.
  EXPECT_FALSE(DeviceProfile::current()->carrierName);
}

TEST_F(DeviceProfileTest, GeocodeAnswers) {
  DeviceProfile p = DeviceProfile::parse(R"({"geocoding": {"places": [
      {"latitude": 10, "longitude": 20, "province": "One"},
      {"latitude": 11, "longitude": 21, "province": ["First", null, "Last"]},
      {"latitude": 12, "longitude": 22, "province": null},
      {"latitude": 13, "longitude": 23, "province": []},
      {"latitude": 14, "longitude": 24, "error": "offline"}]}})",
                                         "test");
  // A province given as a string gives one placemark, located at the place's own coordinate.
  auto one = p.geocodeAnswerFor({10, 20});
  ASSERT_EQ(one.placemarks.size(), 1u);
  EXPECT_EQ(one.placemarks[0].administrativeArea, "One");
  EXPECT_DOUBLE_EQ(one.placemarks[0].location.coordinate.longitude, 20);

  // An array gives one placemark per entry, and null entries stay as placemarks without an area.
  auto several = p.geocodeAnswerFor({11, 21});
  ASSERT_EQ(several.placemarks.size(), 3u);
  EXPECT_FALSE(several.placemarks[1].administrativeArea);
  EXPECT_EQ(several.placemarks[2].administrativeArea, "Last");

  // A null province still gives one placemark, just without an area.
  auto noArea = p.geocodeAnswerFor({12, 22});
  ASSERT_EQ(noArea.placemarks.size(), 1u);
  EXPECT_FALSE(noArea.placemarks[0].administrativeArea);

  // An empty array gives neither placemarks nor an error.
  EXPECT_TRUE(p.geocodeAnswerFor({13, 23}).placemarks.empty());
  EXPECT_FALSE(p.geocodeAnswerFor({13, 23}).error);

  auto failed = p.geocodeAnswerFor({14, 24});
  EXPECT_EQ(failed.error, "offline");
  // A place-level "error" is reported with the network error code.
  EXPECT_EQ(failed.errorCode, platform::LocationErrorNetwork);

  auto unknown = p.geocodeAnswerFor({50, 50});
  EXPECT_TRUE(unknown.error);
  // A coordinate with no listed place and no default is an error with the not-found code.
  EXPECT_EQ(unknown.errorCode, platform::LocationErrorGeocodeFoundNoResult);

  // A default answers any coordinate that no place lists.
  DeviceProfile withDefault = DeviceProfile::parse(R"({"geocoding": {"default": "Anywhere"}})", "test");
  EXPECT_EQ(withDefault.geocodeAnswerFor({50, 50}).placemarks.at(0).administrativeArea, "Anywhere");

  // A section-level "error" wins over everything else: even the listed place at 10,20 returns no
  // placemarks.
  DeviceProfile allFail = DeviceProfile::parse(
      R"({"geocoding": {"default": "Anywhere", "error": "down",
          "places": [{"latitude": 10, "longitude": 20, "province": "One"}]}})",
      "test");
  EXPECT_EQ(allFail.geocodeAnswerFor({10, 20}).error, "down");
  EXPECT_TRUE(allFail.geocodeAnswerFor({10, 20}).placemarks.empty());
}

}  // namespace
