// What a bundle cannot do to the process: take the heap past its limit, be
// cut or emptied by a byte, hold a reload or its end with a script that
// never returns (calling modules or not), pile up callbacks, or flood the
// log with its errors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "BridgeFixture.h"
#include "foundation/Settings.h"
#include "script/ExceptionsModule.h"
#include "script/ModuleRegistry.h"
#include "script/RootView.h"
#include "script/ScriptWorkLimits.h"

using namespace platform;

namespace {

class FatalMessages : public ExceptionsModuleDelegate {
 public:
  void handleSoftJSExceptionWithMessage(const std::string&, const Array&, int) override {}
  void handleFatalJSExceptionWithMessage(const std::string& message, const Array&, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
  }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// What a loop of module calls calls: a method that takes its time, so that
// the script mostly waits for a call's place, and one that answers at once.
std::atomic<long> loopCalls{0};

class LoopProbe : public BridgeModule {
 public:
  LoopProbe() {
    exportMethod("slow", &LoopProbe::slow);
    exportMethod("answer:(Callback)callback", &LoopProbe::answer);
  }
  void slow() {
    ++loopCalls;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  void answer(Callback callback) {
    ++loopCalls;
    callback({});
  }
};

}  // namespace

BROOKMESH_EXPORT_MODULE(LoopProbe)

class ScriptLimitsTest : public BridgeFixture {
 protected:
  void SetUp() override { ExceptionsModule::resetReloadAttemptsForTesting(); }
  void TearDown() override {
    ExceptionsModule::resetReloadAttemptsForTesting();
    Settings::set("maxScriptHeapBytes", Value());
  }

  // The app's kind of provider: fatal reports reach `fatal_`, with `reloads`
  // reloads for the process.
  Bridge::ModuleProvider reloading(int reloads) {
    return [this, reloads] {
      auto manager = std::make_shared<ExceptionsModule>(fatal_);
      manager->setMaxReloadAttempts(reloads);
      return std::vector<std::shared_ptr<BridgeModule>>{manager};
    };
  }

  std::shared_ptr<FatalMessages> fatal_ = std::make_shared<FatalMessages>();
};

// Each allocates without end, in the ways that used to end the process; the
// last in short runs from timers, which the watchdog's interval never sees.
TEST_F(ScriptLimitsTest, ScriptTakingTheHeapPastItsLimitIsEndedAndReloadedOnce) {
  struct Case {
    const char* name;
    const char* allocation;
  };
  const Case cases[] = {
      {"objects", "var kept = []; for (;;) kept.push({n: kept.length, s: 'item ' + kept.length});"},
      {"one array filled", "new Array(2147483647).fill(0);"},
      {"long strings", "var kept = []; for (;;) kept.push('x'.repeat(1 << 20) + kept.length);"},
      {"short timer runs", "var kept = []; (function more() { for (var i = 0; i < 20; i++) "
                           "kept.push(new Array(1000).fill(i)); setTimeout(more, 0); })();"},
  };
  // The smallest limit there is, so that a slow machine reaches it soon.
  Settings::set("maxScriptHeapBytes", 16 << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExceptionsModule::resetReloadAttemptsForTesting();
    fatal_ = std::make_shared<FatalMessages>();
    testsupport::LogCapture log;
    const std::string source = std::string("var loadedAt = Date.now();\nsetTimeout(function () {") + c.allocation +
                               "}, 0);";
    auto bridge = startBridge(source, reloading(1));
    // Each load is a wait of its own: on a busy machine one takes many seconds.
    ASSERT_TRUE(waitFor([&] { return !fatal_->messages().empty(); }));
    ASSERT_TRUE(waitFor([&] { return log.contains("Script error display: Script heap over its limit"); }));
    std::vector<std::string> messages = fatal_->messages();
    ASSERT_EQ(messages.size(), 2u);  // the first load and its one reload
    for (const std::string& message : messages) {
      EXPECT_EQ(message.rfind("Script heap over its limit (", 0), 0u) << message;
      EXPECT_NE(message.find(" of 16 MiB); the script is ended"), std::string::npos) << message;
    }
    EXPECT_EQ(log.count("Reloading script bundle"), 1);
    // The ended script layer runs nothing more, and the process goes on.
    EXPECT_TRUE(waitFor([&] { return !bridge->evaluateScript("1").has_value(); }));
    EXPECT_TRUE(bridge->isValid());
  }
}

TEST_F(ScriptLimitsTest, HeapBelowTheLimitRunsOn) {
  Settings::set("maxScriptHeapBytes", 64 << 20);
  // Much garbage, little kept: the heap stays small.
  auto bridge = startBridge(R"(
    var rounds = 0;
    (function churn() {
      for (var i = 0; i < 2000; i++) { var t = []; for (var j = 0; j < 100; j++) t.push({j: j}); }
      if (++rounds < 50) setTimeout(churn, 0);
    })();
  )", reloading(1));
  ASSERT_TRUE(waitForScript(*bridge, "rounds == 50"));
  EXPECT_TRUE(fatal_->messages().empty());
}

// A bundle is refused as a whole, at the byte that would have cut or emptied
// it, the way a bundle that cannot be read is: no load, no reload.
TEST_F(ScriptLimitsTest, BundleTextIsCheckedAsBytes) {
  struct Case {
    const char* name;
    std::string source;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"Latin-1 byte in a comment", "// caf\xe9\nvar word = 'ok';", "Script bundle is not UTF-8 at byte 6: "},
      {"NUL in the source", std::string("var word = 'ok';\0 throw 1;", 27), "Script bundle holds a NUL at byte 16: "},
      {"NUL after a bad byte", std::string("\xff\0", 2), "Script bundle is not UTF-8 at byte 0: "},
      {"UTF-8 beyond ASCII", "var word = 'caf\xc3\xa9 \xf0\x9f\x98\x80';", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log;
    auto bridge = startBridge(c.source, reloading(1));
    ASSERT_TRUE(waitFor([&] { return bridge->loadState() != Bridge::LoadState::Loading; }));
    if (c.refusal) {
      EXPECT_EQ(bridge->loadState(), Bridge::LoadState::Failed);
      EXPECT_EQ(log.count(*c.refusal), 1) << *c.refusal;
      EXPECT_EQ(log.count("Script bundle failed to load"), 1);
      EXPECT_FALSE(log.contains("Script bundle loaded"));
      EXPECT_EQ(log.count("Reloading script bundle"), 0);
    } else {
      EXPECT_EQ(bridge->loadState(), Bridge::LoadState::Loaded);
      EXPECT_EQ(eval(*bridge, "word"), Value("caf\xc3\xa9 \xf0\x9f\x98\x80"));
      EXPECT_EQ(eval(*bridge, "word.length"), Value(7));
    }
    EXPECT_TRUE(fatal_->messages().empty());
  }
}

// Texts from native code reach the script whole too.
TEST_F(ScriptLimitsTest, NativeTextWithNulOrBadBytesReachesTheScriptWhole) {
  auto bridge = startBridge("var ready = true;");
  ASSERT_TRUE(waitForLoadCount(*bridge, 1));
  EXPECT_EQ(eval(*bridge, std::string("'a\0b'.length", 12)), Value(3));
  EXPECT_EQ(eval(*bridge, "'caf\xe9'"), Value("caf\xef\xbf\xbd"));
}

// After a fatal error the reload stops the old load; its thread still runs
// a script that never returns. The stop ends it after its grace, once.
TEST_F(ScriptLimitsTest, ReloadEndsAnOldScriptThatNeverReturns) {
  auto bridge = startBridge(R"(
    var loadedAt = Date.now();
    setTimeout(function () { throw new Error('first'); }, 0);
    setTimeout(function () { for (;;) {} }, 0);
  )", reloading(1));
  ASSERT_TRUE(waitFor([&] { return log_.contains("Script error display: Error: first"); }));
  EXPECT_EQ(log_.count("Script bundle loaded"), 2);
  EXPECT_EQ(log_.count("Reloading script bundle"), 1);
  EXPECT_EQ(log_.count("Script still running 2 s after its stop; it is ended"), 1);
  // The script that was ended is no error of its own.
  EXPECT_EQ(fatal_->messages(), (std::vector<std::string>{"Error: first", "Error: first"}));
  // The second load loops too: its bridge's end ends it the same way.
  bridge.reset();
  EXPECT_EQ(log_.count("Script still running 2 s after its stop; it is ended"), 2);
}

TEST_F(ScriptLimitsTest, UnhandledRejectionsAreLoggedTenASecondWithTheRestCounted) {
  auto bridge = startBridge(R"(
    Promise.reject(new Error('handled')).catch(function () {});
    Promise.resolve().then(function () { throw new TypeError('in a reaction'); });
    for (var i = 0; i < 49; i++) Promise.reject('number ' + i);
  )", reloading(1));
  ASSERT_TRUE(waitFor([&] { return log_.contains("Unhandled promise rejections: "); }));
  EXPECT_EQ(log_.count("Unhandled promise rejection: "), 10);
  EXPECT_EQ(log_.count("Unhandled promise rejections: 40 more not logged (at most 10 a second)"), 1);
  EXPECT_TRUE(log_.contains("Unhandled promise rejection: number 0"));
  EXPECT_FALSE(log_.contains("Error: handled"));
  EXPECT_TRUE(fatal_->messages().empty());
}

// One error, one line: the soft report of console.error, through the
// runtime's own exceptions module here, is its only line.
TEST_F(ScriptLimitsTest, ConsoleErrorGivesOneLine) {
  auto bridge = startBridge("console.error('bad value', 42); var done = true;");
  ASSERT_TRUE(waitFor([&] { return log_.contains("Soft script exception: bad value 42"); }));
  ASSERT_TRUE(waitForScript(*bridge, "done"));
  EXPECT_EQ(log_.count("bad value 42"), 1);
}

TEST_F(ScriptLimitsTest, NoApplicationLineOnlyWhenNoneIsRegistered) {
  struct Case {
    const char* name;
    const char* source;
    bool registered;
  };
  const Case cases[] = {
      {"entry that throws", "Bridge.registerApp('Brookmesh', function () { throw new Error('entry'); });", true},
      {"no entry", "Bridge.registerApp('Other', function () {});", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fatal_ = std::make_shared<FatalMessages>();
    testsupport::LogCapture log;
    auto bridge = startBridge(c.source, reloading(0));
    RootView view(bridge, "Brookmesh", {});
    ASSERT_TRUE(waitForLoadCount(*bridge, 1));
    // A later run on the same thread: once it answers, the entry has run.
    eval(*bridge, "1");
    if (c.registered) {
      ASSERT_TRUE(waitFor([&] { return fatal_->messages().size() == 1; }));
      EXPECT_EQ(fatal_->messages()[0], "Error: entry");
      EXPECT_FALSE(log.contains("No application registered"));
    } else {
      EXPECT_EQ(log.count("No application registered under \"Brookmesh\""), 1);
    }
  }
}

// A script that never returns but keeps calling modules spends its time in
// native code, where the engine's own check does not come: the calls end it.
TEST_F(ScriptLimitsTest, ScriptCallingModulesInALoopIsEndedAtItsStop) {
  struct Case {
    const char* name;
    const char* loop;
  };
  const Case cases[] = {
      {"calls waiting for their place", "for (;;) Bridge.modules.LoopProbe.slow();"},
      {"calls with a callback", "for (;;) Bridge.modules.LoopProbe.answer(function () {});"},
      {"errors caught", "for (;;) { try { Bridge.modules.LoopProbe.slow(); null.x; } catch (e) {} }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log;
    loopCalls = 0;
    auto bridge = startBridge(std::string("setTimeout(function () { ") + c.loop + " }, 0);");
    ASSERT_TRUE(waitFor([&] { return loopCalls > 100; }));
    bridge.reset();
    EXPECT_EQ(log.count("Script still running 2 s after its stop; it is ended: "), 1);
    EXPECT_EQ(log.count("could not be ended"), 0);
  }
}

// Answers reach the script only between its runs: a loop calling with
// callbacks gets kMaxCallbacks calls through and the rest refused, with one
// line; once it returns, every answer arrives and calls go through again.
TEST_F(ScriptLimitsTest, CallbacksWaitingForTheScriptAreBounded) {
  loopCalls = 0;
  auto bridge = startBridge(R"(
    var answered = 0;
    var flushed = false;
    for (var i = 0; i < 3000; i++) Bridge.modules.LoopProbe.answer(function () { answered++; });
  )");
  ASSERT_TRUE(waitForScript(*bridge, "answered >= 1024"));
  // The module's queue runs its calls in order: once this one is answered,
  // so are all before it.
  eval(*bridge, "Bridge.modules.LoopProbe.answer(function () { flushed = true; })");
  ASSERT_TRUE(waitForScript(*bridge, "flushed"));
  EXPECT_EQ(eval(*bridge, "answered"), Value(static_cast<int>(ScriptWorkLimits::kMaxCallbacks)));
  EXPECT_EQ(loopCalls, static_cast<long>(ScriptWorkLimits::kMaxCallbacks) + 1);
  EXPECT_EQ(log_.count("Script call of LoopProbe.answer refused: 1024 of the script's callbacks wait"), 1);
}
