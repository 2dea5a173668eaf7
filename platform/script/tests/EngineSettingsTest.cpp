// The engine's settings are checked where the script layer starts: an option
// the engine refuses and heap statistics that give no size are each said in
// one line, through a table that stands in for the engine.
#include <JavaScriptCore/JavaScript.h>

#include <gtest/gtest.h>

#include <string>

#include "script/EngineOptions.h"
#include "script/ScriptHeapSize.h"
#include "testsupport/LogCapture.h"

using platform::EngineEntryPoints;

namespace {

// Counted as a substring of the logged line, so whatever follows the trailing space may vary.
const char* kRefusedLine = "script engine option usePollingTraps=true refused by JavaScriptCore ";

TEST(EngineSettingsTest, RefusedOptionIsSaidInOneLine) {
  struct Case {
    const char* name;
    EngineEntryPoints engine;
    bool taken;
  };
  // The option counts as taken only when the setter returns nonzero, the reader returns nonzero
  // and the value read back is nonzero; each refusing case breaks one of these in turn.
  const Case cases[] = {
      {"an engine that takes it", EngineEntryPoints::installed(), true},
      {"a name the engine does not know",
       {+[](const char*, int) { return 0; }, +[](const char*, int*) { return 0; }, nullptr},
       false},
      {"set, but not read back",
       {+[](const char*, int) { return 1; }, +[](const char*, int*) { return 0; }, nullptr},
       false},
      {"set, but not kept",
       {+[](const char*, int) { return 1; },
        +[](const char*, int* value) {
          *value = 0;
          // The reader reports success but hands back 0, so the option reads as off.
          return 1;
        },
        nullptr},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case keeps one case's lines out of the next case's count.
    testsupport::LogCapture log;
    EXPECT_EQ(platform::EngineOptions::set(c.engine), c.taken);
    if (c.taken) {
      EXPECT_TRUE(log.lines().empty());
      continue;
    }
    // A single line carries both the refusal and its consequence for scripts.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.count(kRefusedLine), 1) << log.lines()[0];
    EXPECT_EQ(log.count("scripts run without the engine's time limit"), 1) << log.lines()[0];
  }
}

// The statistics object a stand-in engine gives: `source` evaluated in the
// context, or none for an empty source.
JSObjectRef statisticsFrom(JSContextRef context, const char* source) {
  // An empty source stands for an engine that gives no statistics at all.
  if (!*source) return nullptr;
  JSStringRef text = JSStringCreateWithUTF8CString(source);
  JSValueRef value = JSEvaluateScript(context, text, nullptr, nullptr, 1, nullptr);
  JSStringRelease(text);
  // A script that fails to evaluate yields no value, and so no object.
  return value ? JSValueToObject(context, value, nullptr) : nullptr;
}

TEST(EngineSettingsTest, HeapStatisticsWithoutASizeAreSaidInOneLine) {
  // Sizes are present, but under other names, so "heapCapacity" is absent.
  auto keyRenamed = [](JSContextRef c) { return statisticsFrom(c, "({heapSize: 1048576, heapBytes: 4194304})"); };
  auto zero = [](JSContextRef c) { return statisticsFrom(c, "({heapCapacity: 0})"); };
  // The quoted value is a string; the expected reason shows it without quotes, yet it is still
  // refused as a size.
  auto text = [](JSContextRef c) { return statisticsFrom(c, "({heapCapacity: '4194304'})"); };
  auto none = [](JSContextRef c) { return statisticsFrom(c, ""); };
  struct Case {
    const char* name;
    JSObjectRef (*statistics)(JSContextRef);
    const char* reason;  // nullptr: a positive size
  };
  // A null reason means check succeeds, measure is positive and nothing is logged; any other
  // reason means check fails, measure is 0 and exactly one line is logged.
  const Case cases[] = {
      {"the engine's statistics", EngineEntryPoints::installed().memoryUsageStatistics, nullptr},
      {"the key renamed", keyRenamed, "the engine's heap statistics have no \"heapCapacity\""},
      {"a size of 0", zero, "the engine's heap statistics give \"heapCapacity\" as 0"},
      {"a size as text", text, "the engine's heap statistics give \"heapCapacity\" as 4194304"},
      {"no statistics", none, "the engine gave no heap statistics"},
  };
  // One context serves every case and is released only after the loop.
  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EngineEntryPoints engine{nullptr, nullptr, c.statistics};
    testsupport::LogCapture log;
    EXPECT_EQ(platform::ScriptHeapSize::check(context, engine), c.reason == nullptr);
    if (!c.reason) {
      EXPECT_GT(platform::ScriptHeapSize::measure(context, engine), 0u);
      EXPECT_TRUE(log.lines().empty());
      continue;
    }
    EXPECT_EQ(platform::ScriptHeapSize::measure(context, engine), 0u);
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind at position 0 is a prefix test, so the line may continue after "(JavaScriptCore ".
    EXPECT_EQ(log.lines()[0].rfind("script heap limit unavailable: " + std::string(c.reason) + " (JavaScriptCore ", 0),
              0u)
        << log.lines()[0];
  }
  JSGlobalContextRelease(context);
}

}  // namespace
