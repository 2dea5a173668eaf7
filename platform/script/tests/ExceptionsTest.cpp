// The exceptions module: fatal and soft reports, its weakly held delegate and
// the process's reload allowance.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "BridgeFixture.h"
#include "script/ExceptionsModule.h"

using namespace platform;

namespace {

class RecordingDelegate : public ExceptionsModuleDelegate {
 public:
  struct Report {
    bool fatal;
    std::string message;
    Array stack;
    int exceptionId;
  };

  void handleSoftJSExceptionWithMessage(const std::string& message, const Array& stack, int exceptionId) override {
    add({false, message, stack, exceptionId});
  }
  void handleFatalJSExceptionWithMessage(const std::string& message, const Array& stack, int exceptionId) override {
    add({true, message, stack, exceptionId});
  }

  std::vector<Report> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  size_t count() { return reports().size(); }

 private:
  void add(Report report) {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(std::move(report));
  }
  std::mutex mutex_;
  std::vector<Report> reports_;
};

}  // namespace

class ExceptionsTest : public BridgeFixture {
 protected:
  void SetUp() override { ExceptionsModule::resetReloadAttemptsForTesting(); }
  void TearDown() override { ExceptionsModule::resetReloadAttemptsForTesting(); }

  // A provider in the app's manner: a fresh exceptions module with the
  // delegate and the given allowance on every load.
  Bridge::ModuleProvider providerWith(int maxReloads) {
    return [this, maxReloads] {
      ++providerCalls_;
      auto manager = std::make_shared<ExceptionsModule>(delegate_);
      manager->setMaxReloadAttempts(maxReloads);
      return std::vector<std::shared_ptr<BridgeModule>>{manager};
    };
  }

  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::atomic<int> providerCalls_{0};
};

TEST_F(ExceptionsTest, SixFatalExceptionsGiveFiveReloadsAndThenTheErrorDisplay) {
  auto bridge = startBridge("throw new Error('boom');", providerWith(5));
  ASSERT_TRUE(waitFor([&] { return log_.contains("Script error display: Error: boom"); }));

  EXPECT_EQ(delegate_->count(), 6u);
  for (const auto& report : delegate_->reports()) {
    EXPECT_TRUE(report.fatal);
    EXPECT_EQ(report.message, "Error: boom");
  }
  EXPECT_EQ(providerCalls_, 6);  // the first load and five reloads
  EXPECT_EQ(ExceptionsModule::reloadAttempts(), 5);
  EXPECT_EQ(log_.count("Reloading script bundle"), 5);
  EXPECT_EQ(log_.count("Script error display"), 1);
  // The display is logged from the module's queue; the load is marked failed
  // on the script thread once the exception has gone back there.
  EXPECT_TRUE(waitFor([&] { return bridge->loadState() == Bridge::LoadState::Failed; }));
}

TEST_F(ExceptionsTest, ReloadAllowanceBelongsToTheProcess) {
  auto first = startBridge("throw new Error('first');", providerWith(2));
  ASSERT_TRUE(waitFor([&] { return log_.contains("Script error display: Error: first"); }));
  EXPECT_EQ(ExceptionsModule::reloadAttempts(), 2);
  first.reset();

  auto second = startBridge("throw new Error('second');", providerWith(2));
  ASSERT_TRUE(waitFor([&] { return log_.contains("Script error display: Error: second"); }));
  EXPECT_EQ(log_.count("Reloading script bundle"), 2);
  EXPECT_EQ(providerCalls_, 4);  // three loads of the first bridge, one of the second
}

TEST_F(ExceptionsTest, UncaughtErrorsAnywhereInBundleCodeAreFatal) {
  auto bridge = startBridge(R"(
    function explode(where) { throw new Error('in ' + where); }
    Bridge.addListener('ping', function () { explode('listener'); });
    Bridge.registerApp('Brookmesh', function () {});
    Bridge.modules.KeyValueStorage.getItem('k', function () { explode('callback'); });
  )", providerWith(0));
  ASSERT_TRUE(waitFor([&] { return delegate_->count() == 1; }));
  bridge->eventDispatcher().sendAppEvent("ping");
  ASSERT_TRUE(waitFor([&] { return delegate_->count() == 2; }));
  eval(*bridge, "setTimeout(function () { explode('timer'); }, 0);");
  // The module tells the delegate before it writes its line.
  ASSERT_TRUE(waitFor([&] { return delegate_->count() == 3 && log_.count("Script error display") == 3; }));

  std::vector<RecordingDelegate::Report> reports = delegate_->reports();
  EXPECT_EQ(reports[0].message, "Error: in callback");
  EXPECT_EQ(reports[1].message, "Error: in listener");
  EXPECT_EQ(reports[2].message, "Error: in timer");
  for (const auto& report : reports) {
    EXPECT_TRUE(report.fatal);
    ASSERT_FALSE(report.stack.empty());
    EXPECT_EQ(report.stack[0]["methodName"].text(), "explode");
  }
  EXPECT_NE(reports[0].exceptionId, reports[1].exceptionId);
  EXPECT_EQ(log_.count("Script error display"), 3);
  EXPECT_EQ(providerCalls_, 1);
}

// A reload ends the engine from another thread while zero-delay timers wait
// on its thread; they must be dropped, never run against the engine that is
// gone. Many timers re-arming themselves keep one queued at every moment.
TEST_F(ExceptionsTest, ReloadWhileZeroDelayTimersAreQueuedDropsThem) {
  auto bridge = startBridge(R"(
    var turns = 0;
    function spin() { turns++; setTimeout(spin, 0); }
    for (var i = 0; i < 20; i++) setTimeout(spin, 0);
    Bridge.modules.KeyValueStorage.getItem('a', function () { throw new Error('boom'); });
    Bridge.modules.KeyValueStorage.getItem('b', function () { setTimeout(function () { turns++; }, 0); });
  )", providerWith(3));
  ASSERT_TRUE(waitFor([&] { return log_.contains("Script error display: Error: boom"); }));
  EXPECT_EQ(log_.count("Reloading script bundle"), 3);
  EXPECT_EQ(delegate_->count(), 4u);

  // The process lives on, and so does the last load's script.
  ASSERT_TRUE(waitForScript(*bridge, "turns > 100"));
  bridge.reset();  // the end of the bridge drops the timers still queued
}

TEST_F(ExceptionsTest, ConsoleErrorAndScriptReportsAreSoft) {
  auto bridge = startBridge(R"(
    console.error('bad value', 42);
    Bridge.modules.ExceptionsModule.reportSoftException('by hand', [], 7);
  )", providerWith(5));
  ASSERT_TRUE(waitFor([&] { return delegate_->count() == 2; }));
  std::vector<RecordingDelegate::Report> reports = delegate_->reports();
  EXPECT_FALSE(reports[0].fatal);
  EXPECT_EQ(reports[0].message, "bad value 42");
  EXPECT_FALSE(reports[0].stack.empty());
  EXPECT_FALSE(reports[1].fatal);
  EXPECT_EQ(reports[1].message, "by hand");
  EXPECT_EQ(reports[1].exceptionId, 7);
  EXPECT_EQ(providerCalls_, 1);
  EXPECT_EQ(ExceptionsModule::reloadAttempts(), 0);
}

TEST_F(ExceptionsTest, DelegateIsHeldWeakly) {
  std::weak_ptr<RecordingDelegate> watched = delegate_;
  auto bridge = startBridge("setTimeout(function () { throw new Error('unheard'); }, 0);", providerWith(0));
  delegate_.reset();
  EXPECT_TRUE(watched.expired());
  ASSERT_TRUE(waitFor([&] { return log_.contains("Script error display: Error: unheard"); }));
  EXPECT_TRUE(log_.contains("Fatal script exception: Error: unheard"));
}

TEST_F(ExceptionsTest, WithoutAProviderTheRuntimesOwnModuleNeverReloads) {
  auto bridge = startBridge("throw new TypeError('plain');");
  ASSERT_TRUE(waitFor([&] { return log_.contains("Script error display: TypeError: plain"); }));
  EXPECT_EQ(log_.count("Reloading script bundle"), 0);
}
