/*
 * Tests check that UmengSocialManager's script-exported analytics methods pass calls on to
 * AnalyticsClient and answer from it. callExported invokes a method by its script name and returns
 * what it sends back. A forwarding method returns nothing; a reading method returns an array
 * holding one dictionary. The AnalyticsClient singleton records each operation with its arguments
 * and is reset around every test and every case. Reading methods answer from the "analytics"
 * section of device.json, which writeProfile writes into the temporary device root.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "modules/tests/ModuleTestSupport.h"
#include "share/UmengSocialManager.h"
#include "foundation/Files.h"
#include "script/ExportedMethod.h"
#include "services/AnalyticsClient.h"
#include "testsupport/TempDeviceRoot.h"

using platform::AnalyticsClient;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

using moduletest::callExported;

class AnalyticsMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override { AnalyticsClient::shared().resetForTesting(); }
  void TearDown() override { AnalyticsClient::shared().resetForTesting(); }

  void writeProfile(const std::string& json) {
    ASSERT_TRUE(platform::Files::writeAtomically(root_.path() + "/device.json", json));
  }

  testsupport::TempDeviceRoot root_;
  // module_ is a plain instance, but the client it calls is the shared singleton, which is why the
  // fixture resets that and not the module.
  UmengSocialManager module_;
};

TEST_F(AnalyticsMethodsTest, ForwardingMethodsPassTheirArgumentsUnchanged) {
  const Dictionary attributes{{"page", "home"}, {"count", 3}};
  struct Case {
    const char* scriptName;
    Array arguments;
    const char* operation;
    Array expected;
  };
  // Script names map to client operations, e.g. eventID becomes "event" and "event" with a
  // duration becomes "event:attributes:durations". Negative, zero and null values are included to
  // show they pass on with no clamping or filtering.
  const Case cases[] = {
      {"logPageView", {"Home", 12}, "logPageView", {"Home", 12}},
      {"logPageView", {"Home", -3}, "logPageView", {"Home", -3}},
      {"beginLogPageView", {"Home"}, "beginLogPageView", {"Home"}},
      {"endLogPageView", {"Home"}, "endLogPageView", {"Home"}},
      {"eventID", {"tap"}, "event", {"tap"}},
      {"eventID", {Value()}, "event", {Value()}},
      {"eventLabel", {"tap", "share"}, "event:label", {"tap", "share"}},
      {"eventAttributes", {"tap", attributes}, "event:attributes", {"tap", attributes}},
      {"eventAttributes", {"tap", Value()}, "event:attributes", {"tap", Value()}},
      {"eventAttributesCounter", {"tap", attributes, 0}, "event:attributes:counter", {"tap", attributes, 0}},
      {"beginEvent", {"load"}, "beginEvent", {"load"}},
      {"endEvent", {"load"}, "endEvent", {"load"}},
      {"beginEventLabel", {"load", "cold"}, "beginEvent:label", {"load", "cold"}},
      {"endEventLabel", {"load", "cold"}, "endEvent:label", {"load", "cold"}},
      {"beginEventPrimarykeyAttributes", {"load", "k1", attributes}, "beginEvent:primarykey:attributes",
       {"load", "k1", attributes}},
      {"endEventPrimarykey", {"load", "k1"}, "endEvent:primarykey", {"load", "k1"}},
      {"eventDurations", {"load", 250}, "event:durations", {"load", 250}},
      {"eventDurations", {"load", -1}, "event:durations", {"load", -1}},
      {"eventLabelDurations", {"load", "cold", 0}, "event:label:durations", {"load", "cold", 0}},
      {"event", {"load", attributes, 900}, "event:attributes:durations", {"load", attributes, 900}},
      {"setLocation", {31.23, 121.47}, "setLocation", {31.23, 121.47}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scriptName);
    AnalyticsClient::shared().resetForTesting();
    // A forwarding method answers nothing, and each case must leave exactly one recorded client
    // call.
    EXPECT_FALSE(callExported(module_, c.scriptName, c.arguments));
    auto calls = AnalyticsClient::shared().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, c.operation);
    EXPECT_EQ(calls[0].arguments, c.expected);
  }
}

TEST_F(AnalyticsMethodsTest, ReadingMethodsAnswerWhatTheClientHolds) {
  writeProfile(R"({"analytics": {"onlineParams": {"banner": "on", "limit": 5}, "adURL": "http://127.0.0.1/ad"}})");
  // A single value comes back under "param", the whole map under "params", each wrapped in a
  // one-element array.
  EXPECT_EQ(callExported(module_, "getConfigParams", {"banner"}), (Array{Dictionary{{"param", "on"}}}));
  EXPECT_EQ(callExported(module_, "getConfigParams", {"limit"}), (Array{Dictionary{{"param", 5}}}));
  EXPECT_EQ(callExported(module_, "getConfigParamsWithCallback"),
            (Array{Dictionary{{"params", Dictionary{{"banner", "on"}, {"limit", 5}}}}}));
  EXPECT_EQ(callExported(module_, "getAdURLWithCallback"), (Array{Dictionary{{"adURL", "http://127.0.0.1/ad"}}}));
  // The client receives the key exactly as the script passed it.
  EXPECT_EQ(AnalyticsClient::shared().calls("getConfigParams")[0].arguments, Array{"banner"});
}

TEST_F(AnalyticsMethodsTest, ReadingMethodsStaySilentWhenTheClientHasNothing) {
  writeProfile(R"({"analytics": {"onlineParams": {"banner": "on"}}})");
  // A key absent from onlineParams and a null key both leave the callback unanswered.
  EXPECT_FALSE(callExported(module_, "getConfigParams", {"missing"}));
  EXPECT_FALSE(callExported(module_, "getConfigParams", {Value()}));
  // A missing key reaches the client as missing, not as empty text.
  ASSERT_EQ(AnalyticsClient::shared().calls("getConfigParams").size(), 2u);
  EXPECT_EQ(AnalyticsClient::shared().calls("getConfigParams")[1].arguments, Array{Value()});
  EXPECT_FALSE(callExported(module_, "getAdURLWithCallback"));

  // An empty profile has no analytics section, so neither the parameter map nor the ad address is
  // answered.
  writeProfile("{}");
  EXPECT_FALSE(callExported(module_, "getConfigParamsWithCallback"));
  EXPECT_FALSE(callExported(module_, "getAdURLWithCallback"));
}

}  // namespace
