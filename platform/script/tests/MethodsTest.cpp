// Module and method names, the conversions that need no script layer, the
// callback's once-only rule, JSON for the script layer and stack frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "script/ArgumentConversion.h"
#include "script/BridgeModule.h"
#include "script/Callback.h"
#include "script/ExportedMethod.h"
#include "script/ModuleRegistry.h"
#include "script/ScriptJson.h"
#include "script/StackTrace.h"
#include "testsupport/LogCapture.h"

using namespace platform;

namespace {

// A module that exports two methods from its constructor, one whose signature names no argument
// and one that names a single float.
class NamedProbe : public BridgeModule {
 public:
  NamedProbe() {
    exportMethod("update", &NamedProbe::update);
    exportMethod("setFlowScore:(float)score", &NamedProbe::setFlowScore);
  }
  void update() {}
  void setFlowScore(float) {}
};

}  // namespace

namespace outer::inner {
// An empty module inside nested namespaces, so that the module name can be checked to drop every
// namespace qualifier.
class NamespacedProbe : public BridgeModule {};
}  // namespace outer::inner

// Registers NamedProbe at load; the registration test below finds it among
// ModuleRegistry::entries() by this class name.
BROOKMESH_EXPORT_MODULE(NamedProbe)

TEST(ExportedMethodTest, ScriptNameIsTheSignatureUpToItsFirstColonTrimmed) {
  struct Case {
    const char* signature;
    const char* scriptName;
    size_t arguments;
  };
  // In every case the argument count equals the number of colons, and the name is the text before
  // the first colon with its whitespace trimmed: " shareUrl :(NSString *)title desc:..." has two
  // colons and the name "shareUrl".
  const Case cases[] = {
      {"setFlowScore:(float)score", "setFlowScore", 1},
      {"update", "update", 0},
      {"  update \t", "update", 0},
      {"getFlowInfo:(double)beginInternal endInternal:(double)endInternal callback:(Callback)callback",
       "getFlowInfo", 3},
      {" shareUrl :(NSString *)title desc:(NSString *)desc", "shareUrl", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExportedMethod::scriptNameOf(c.signature), c.scriptName) << c.signature;
    EXPECT_EQ(ExportedMethod::signatureArgumentCount(c.signature), c.arguments) << c.signature;
  }
}

TEST(BridgeModuleTest, ModuleNameIsTheClassNameWithoutItsNamespace) {
  EXPECT_EQ(NamedProbe().moduleName(), "NamedProbe");
  EXPECT_EQ(outer::inner::NamespacedProbe().moduleName(), "NamespacedProbe");
}

TEST(BridgeModuleTest, RegistrationAtLoadKeepsTheClassName) {
  std::vector<ModuleRegistry::Entry> entries = ModuleRegistry::entries();
  auto found = std::find_if(entries.begin(), entries.end(),
                            [](const ModuleRegistry::Entry& e) { return e.className == "NamedProbe"; });
  ASSERT_NE(found, entries.end());
  std::shared_ptr<BridgeModule> made = found->factory();
  ASSERT_NE(std::dynamic_pointer_cast<NamedProbe>(made), nullptr);
  // Methods are looked up by their script name only, so "setFlowScore" is found but the signature
  // prefix "setFlowScore:" is not.
  ASSERT_EQ(made->methods().size(), 2u);
  EXPECT_NE(made->methodNamed("setFlowScore"), nullptr);
  EXPECT_EQ(made->methodNamed("setFlowScore:"), nullptr);
}

TEST(BridgeModuleTest, SignatureThatDisagreesWithTheParametersIsLogged) {
  struct Mismatched : BridgeModule {
    Mismatched() { exportMethod("take:(double)a other:(double)b", &Mismatched::take); }
    void take(double) {}
  };
  testsupport::LogCapture log;
  Mismatched module;
  // The signature has two colons while take has one parameter; constructing the module logs the
  // mismatch, and the test checks only that line.
  EXPECT_TRUE(log.contains("names 2 arguments but takes 1"));
}

TEST(ArgumentConversionTest, DatesReadMillisecondsAndTheFixedTextForm) {
  struct Case {
    Value value;
    std::optional<double> seconds;
  };
  // Numbers are milliseconds since 1970, so 1500 is 1.5 s. Text needs exactly three fraction
  // digits and an offset or Z: the same instant written with +08:00, Z and -05:00 gives one value,
  // while a missing fraction is refused. 253402300799999 ms is the last millisecond of 9999 and
  // -62135596800000 ms the first of year 1, so both are kept; +00:01 at year 1's first instant
  // lies one minute before it.
  const Case cases[] = {
      {Value(0), 0.0},
      {Value(1500), 1.5},
      {Value("2016-05-12T10:30:00.000+08:00"), 1463020200.0},
      {Value("2016-05-12T02:30:00.500Z"), 1463020200.5},
      {Value("2016-05-11T21:30:00.000-05:00"), 1463020200.0},
      {Value("12 May 2016"), std::nullopt},
      {Value("2016-05-12T10:30:00+08:00"), std::nullopt},
      {Value(), std::nullopt},
      {Value(Array{}), std::nullopt},
      // Outside the years 1 to 9999: no calendar day.
      {Value(253402300799999.0), 253402300799.999},
      {Value(-62135596800000.0), -62135596800.0},
      {Value(1e20), std::nullopt},
      {Value(-1e20), std::nullopt},
      {Value(1e300), std::nullopt},
      {Value(std::numeric_limits<double>::infinity()), std::nullopt},
      {Value(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
      {Value(Date(1e20)), std::nullopt},
      {Value("0000-12-31T23:59:59.999Z"), std::nullopt},
      {Value("0001-01-01T00:00:00.000+00:01"), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Date> date = ArgumentConversion<std::optional<Date>>::convert(c.value);
    ASSERT_EQ(date.has_value(), c.seconds.has_value()) << c.value.description();
    if (date) {
      // EXPECT_DOUBLE_EQ allows for rounding in values such as 253402300799.999 s.
      EXPECT_DOUBLE_EQ(date->timeIntervalSince1970(), *c.seconds) << c.value.description();
    }
  }
}

TEST(ArgumentConversionTest, UnreadableDateIsLoggedAsConversionError) {
  testsupport::LogCapture log;
  // The plain Date conversion turns unreadable input into 0 s since 1970 and logs it; the optional
  // form returns nothing but logs the same way, with 1e20 printed as 1e+20.
  EXPECT_EQ(ArgumentConversion<Date>::convert(Value("soon")).timeIntervalSince1970(), 0);
  EXPECT_TRUE(log.contains("conversion error"));
  EXPECT_FALSE(ArgumentConversion<std::optional<Date>>::convert(Value(1e20)));
  EXPECT_EQ(log.count("Script argument conversion error: 1e+20 cannot be converted to a date in the years 1 to 9999"), 1);
}

TEST(CallbackTest, SecondCallIsIgnoredAndLogged) {
  testsupport::LogCapture log;
  std::vector<Array> received;
  Callback callback([&](const Array& response) { received.push_back(response); }, nullptr, "Probe.answer");
  Callback copy = callback;
  // The copy shares the original's called state, so its call after the original's is dropped,
  // reported under the name given as the third argument.
  callback({1});
  copy({2});
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (Array{1}));
  EXPECT_TRUE(copy.wasCalled());
  EXPECT_TRUE(log.contains("Callback Probe.answer called more than once"));
}

TEST(CallbackTest, ConcurrentCallsReachTheHandlerOnce) {
  std::atomic<int> calls{0};
  Callback callback([&](const Array&) { ++calls; });
  std::vector<std::thread> threads;
  // Each thread captures its own copy; whichever call comes first wins and the rest are dropped.
  for (int i = 0; i < 8; ++i) threads.emplace_back([callback] { callback({}); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(calls, 1);
}

TEST(CallbackTest, UncalledHookRunsWhenTheLastCopyGoesUncalled) {
  int uncalled = 0;
  {
    // The second argument is the hook; it runs once when the last copy goes without any call, not
    // once per copy, and never after a call.
    Callback callback([](const Array&) {}, [&] { ++uncalled; });
    Callback copy = callback;
  }
  EXPECT_EQ(uncalled, 1);
  {
    Callback callback([](const Array&) {}, [&] { ++uncalled; });
    callback({});
  }
  EXPECT_EQ(uncalled, 1);
}

TEST(ScriptJsonTest, DatesBecomeSecondsAndBytesHaveNoForm) {
  Value nested = Dictionary{{"when", Date(1500.25)}, {"list", Array{Date(2), "x"}}};
  // Dates become plain seconds, even nested, and the keys come out sorted; a Bytes value or an
  // infinite number leaves the whole encoding without a value.
  EXPECT_EQ(ScriptJson::encode(nested).value(), R"({"list":[2,"x"],"when":1500.25})");
  EXPECT_FALSE(ScriptJson::encode(Array{Bytes{1, 2}}).has_value());
  EXPECT_FALSE(ScriptJson::encode(Array{std::numeric_limits<double>::infinity()}).has_value());
}

TEST(ScriptJsonTest, JsonSafeTurnsWhatCannotCrossIntoNull) {
  Value mixed = Dictionary{{"text", "a"}, {"flag", true}, {"when", Date(3)}, {"data", Bytes{1}},
                           {"list", Array{1, std::nan("")}}};
  Value expected = Dictionary{{"text", "a"}, {"flag", true}, {"when", Value()}, {"data", Value()},
                              {"list", Array{1, Value()}}};
  // Unlike encode, jsonSafe turns dates into null, as it does bytes and NaN inside arrays, and
  // keeps every other value.
  EXPECT_EQ(ScriptJson::jsonSafe(mixed), expected);
}

TEST(StackTraceTest, FramesOfJavaScriptCoreStackText) {
  Array frames = StackTrace::parse("explode@/b/main.jsbundle:3:18\nglobal code@/b/main.jsbundle:5:8\n"
                                   "forEach@[native code]\n@/b/main.jsbundle:9\n");
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], Value(Dictionary{{"methodName", "explode"}, {"file", "/b/main.jsbundle"},
                                        {"lineNumber", 3}, {"column", 18}}));
  EXPECT_EQ(frames[1]["methodName"].text(), "global code");
  // A frame without line and column, such as native code, holds only its method name and file; the
  // trailing newline adds no frame.
  EXPECT_EQ(frames[2], Value(Dictionary{{"methodName", "forEach"}, {"file", "[native code]"}}));
  // An empty name before "@" gives an empty methodName, and a single number after the file is
  // taken as the line alone.
  EXPECT_EQ(frames[3], Value(Dictionary{{"methodName", ""}, {"file", "/b/main.jsbundle"}, {"lineNumber", 9}}));
}
