/*
 * Tests the StackNavigator module through the bridge. SetUp installs a factory that gives the
 * module a RecordingNavigationController, which notes each push and popTo before handing it to the
 * base class, and TearDown clears that factory again. Each test drives the module from script or
 * directly, then compares the recorded operations and the titles left on the stack.
 */
#include <string>
#include <vector>

#include "BridgeFixture.h"
#include "script/StackNavigator.h"

using namespace platform;

namespace {

// Records every stack operation that reaches it, then does it.
class RecordingNavigationController : public UINavigationController {
 public:
  // Records first and then forwards, so the stack really changes and titlesOf shows the result of
  // the push.
  void pushViewController(const std::shared_ptr<UIViewController>& viewController, bool animated) override {
    record("push " + viewController->title(), animated);
    UINavigationController::pushViewController(viewController, animated);
  }
  // Forwards to the base class and returns what it pops, so the module sees the same result as
  // with a plain controller.
  ViewControllers popToViewController(const std::shared_ptr<UIViewController>& viewController,
                                      bool animated) override {
    record("popTo " + viewController->title(), animated);
    return UINavigationController::popToViewController(viewController, animated);
  }

  // Filled in call order. The tests compare the whole list, so any extra or missing operation
  // fails them.
  std::vector<std::string> operations;

 private:
  // An animated operation gets " animated" appended; for example, pushing "Detail" with animation
  // records "push Detail animated".
  void record(const std::string& operation, bool animated) {
    operations.push_back(operation + (animated ? " animated" : ""));
  }
};

class StackNavigatorTest : public BridgeFixture {
 protected:
  void SetUp() override {
    // Installed before each test starts a bridge, so the navigator that the module asks for is a
    // recorder.
    StackNavigator::setNavigationControllerFactory([] { return std::make_shared<RecordingNavigationController>(); });
  }
  // Cleared so that later tests get the plain controller, as EveryNavigatorAsksTheCurrentFactory
  // checks at its end.
  void TearDown() override { StackNavigator::setNavigationControllerFactory(nullptr); }

  // Yields nullptr when the module is not found or its controller is not a recorder, so callers
  // assert on the result before using it.
  static std::shared_ptr<RecordingNavigationController> recorderOf(Bridge& bridge) {
    auto navigator = moduleOf<StackNavigator>(bridge, "StackNavigator");
    return navigator ? std::dynamic_pointer_cast<RecordingNavigationController>(navigator->navigationController())
                     : nullptr;
  }

  static std::vector<std::string> titlesOf(const UINavigationController& navigation) {
    std::vector<std::string> titles;
    for (const auto& screen : navigation.viewControllers()) titles.push_back(screen->title());
    return titles;
  }
};

}  // namespace

TEST_F(StackNavigatorTest, ScriptPushesOneScreenAtATimeAndGoesBackWithAnAnimatedPopTo) {
  auto bridge = startBridge(R"(
    var nav = Bridge.modules.StackNavigator;
    nav.push("Home"); nav.push("Detail"); nav.push("More");
    nav.popToIndex(0);
    nav.push("Again");
    var sent = true;
  )");
  ASSERT_TRUE(waitForScript(*bridge, "typeof sent !== 'undefined'"));
  auto recorder = recorderOf(*bridge);
  ASSERT_NE(recorder, nullptr);
  // The script can finish before its operations reach the recorder, so this waits for all five.
  ASSERT_TRUE(waitFor([&] { return recorder->operations.size() >= 5; }));

  // The first push, onto an empty stack, is the only one without animation; popToIndex(0) goes
  // back to "Home", which leaves Home and Again.
  std::vector<std::string> expected = {"push Home", "push Detail animated", "push More animated",
                                       "popTo Home animated", "push Again animated"};
  EXPECT_EQ(recorder->operations, expected);
  EXPECT_EQ(titlesOf(*recorder), (std::vector<std::string>{"Home", "Again"}));
  bridge->invalidate();
}

TEST_F(StackNavigatorTest, GoingBackToTheTopOrOutsideTheStackDoesNothing) {
  auto bridge = startBridge("var loaded = true;");
  ASSERT_TRUE(waitForLoadCount(*bridge, 1));
  auto navigator = moduleOf<StackNavigator>(*bridge, "StackNavigator");
  ASSERT_NE(navigator, nullptr);
  navigator->pushScreen("Home");
  navigator->pushScreen("Detail");

  // With two screens, index 1 is already the top, and 2 and -1 lie outside the stack. None of the
  // three reaches the recorder, and each logs one line.
  for (long index : {1L, 2L, -1L}) navigator->popToScreen(index);

  auto recorder = recorderOf(*bridge);
  EXPECT_EQ(recorder->operations, (std::vector<std::string>{"push Home", "push Detail animated"}));
  EXPECT_EQ(log_.count("no screen to go back to"), 3);
  bridge->invalidate();
}

TEST_F(StackNavigatorTest, EveryNavigatorAsksTheCurrentFactory) {
  EXPECT_NE(std::dynamic_pointer_cast<RecordingNavigationController>(StackNavigator::makeNavigationController()),
            nullptr);
  StackNavigator::setNavigationControllerFactory([] { return nullptr; });
  // A factory that yields nullptr still gives the caller a controller.
  EXPECT_NE(StackNavigator::makeNavigationController(), nullptr);
  StackNavigator::setNavigationControllerFactory(nullptr);
  // With no factory set, the controller is a plain one and not a recorder.
  auto plain = StackNavigator::makeNavigationController();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(dynamic_cast<RecordingNavigationController*>(plain.get()), nullptr);
}

// However often a script pushes, the stack stops at its limit; each stretch
// of refused pushes says so once.
TEST_F(StackNavigatorTest, PushesBeyondTheDepthLimitAreRefusedWithOneLinePerStretch) {
  const size_t limit = StackNavigator::kDepthLimit;
  auto bridge = startBridge(R"(
    var nav = Bridge.modules.StackNavigator;
    for (var i = 0; i < 1000; i++) nav.push("Screen " + i);
    var sent = true;
  )");
  ASSERT_TRUE(waitForScript(*bridge, "typeof sent !== 'undefined'"));
  auto recorder = recorderOf(*bridge);
  ASSERT_NE(recorder, nullptr);
  // Handled after the thousand pushes, in order.
  eval(*bridge, "nav.popToIndex(" + std::to_string(limit - 2) + "); nav.push('Back in'); nav.push('Over');");
  // The stack fills with Screen 0 through Screen limit-1, and the rest of the loop is one stretch
  // of refusals with one line. Going back to limit-2 leaves limit-1 screens, "Back in" fills the
  // last place, and "Over" starts a second stretch, so two lines are expected.
  ASSERT_TRUE(waitFor([&] { return log_.count("StackNavigator: push of ") == 2; }));

  auto titles = titlesOf(*recorder);
  ASSERT_EQ(titles.size(), limit);
  // The screen at index limit-2 survived the pop, and "Back in" took the place above it.
  EXPECT_EQ(titles[limit - 2], "Screen " + std::to_string(limit - 2));
  EXPECT_EQ(titles.back(), "Back in");
  EXPECT_EQ(log_.count("StackNavigator: push of \"Screen " + std::to_string(limit) +
                       "\" refused: the stack holds 64 screens"),
            1);
  EXPECT_EQ(log_.count("StackNavigator: push of \"Over\" refused"), 1);
  bridge->invalidate();
}
