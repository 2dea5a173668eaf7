// The app's navigation controller: the first tab bar in the app window hides
// beyond a navigator's first screen and shows on the way back to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/AppTestSupport.h"
#include "runtime/TabBarHidingNavigationController.h"
#include "script/StackNavigator.h"
#include "uikit/UIApplication.h"
#include "uikit/UIScreen.h"
#include "uikit/UITabBarController.h"
#include "uikit/UIWindow.h"

using platform::UIApplication;
using platform::UITabBar;
using platform::UIView;
using platform::UIViewController;

namespace {

using Controllers = std::vector<std::shared_ptr<UIViewController>>;

void pushScreens(TabBarHidingNavigationController& navigation, int count) {
  // The first push is not animated and later ones are; with count 0 the stack stays empty.
  for (int i = 0; i < count; ++i) navigation.pushViewController(std::make_shared<UIViewController>(), i > 0);
}

// An application delegate that holds a window, as the app's does.
class WindowHoldingDelegate : public platform::UIApplicationDelegate {
 public:
  // The window may be null, which models a delegate without a window.
  explicit WindowHoldingDelegate(std::shared_ptr<platform::UIWindow> window) : window_(std::move(window)) {}
  std::shared_ptr<platform::UIWindow> window() const override { return window_; }

 private:
  std::shared_ptr<platform::UIWindow> window_;
};

// The delegate's window, made key, whose root is a tab bar controller with
// one navigator per tab.
class NavigatorTabBarTest : public ::testing::Test {
 protected:
  void SetUp() override { makeWindow(); }
  void TearDown() override { UIApplication::sharedApplication().reset(); }

  // Resets the application first so that no earlier delegate or key window remains. The tab bar
  // controller holds both navigators, and the delegate holds the window that the controller
  // searches. It is called again for each case, so every case starts from a new stack and a new
  // bar.
  void makeWindow() {
    UIApplication::sharedApplication().reset();
    window_ = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
    tabs_ = std::make_shared<platform::UITabBarController>();
    for (auto& navigation : navigations_) navigation = std::make_shared<TabBarHidingNavigationController>();
    tabs_->setViewControllers({navigations_[0], navigations_[1]});
    window_->setRootViewController(tabs_);
    window_->makeKeyAndVisible();
    UIApplication::sharedApplication().setDelegate(std::make_shared<WindowHoldingDelegate>(window_));
  }

  // The controller's own bar is the first one the search finds, unless a test adds another bar
  // ahead of it.
  bool tabBarHidden() const { return tabs_->tabBar()->isHidden(); }

  std::shared_ptr<platform::UIWindow> window_;
  std::shared_ptr<platform::UITabBarController> tabs_;
  std::shared_ptr<TabBarHidingNavigationController> navigations_[2];
};

// PopToStranger pops to a controller that is not in the stack.
enum class Operation { Push, Pop, PopToRoot, PopToIndex, PopToStranger };

struct StackCase {
  std::string name;
  int screens;  // in the stack before the operation
  Operation operation;
  // Used only by PopToIndex; 0 is the root.
  int index;  // the target of PopToIndex
  // Set on the bar after the starting screens are pushed, so each case controls the state its
  // operation starts from.
  bool hiddenBefore;
  bool hiddenAfter;
  size_t screensAfter;
};

}  // namespace

TEST_F(NavigatorTabBarTest, EachStackOperationSetsTheTabBarFromTheStackBeforeIt) {
  // Each case builds a stack on a new window, sets the bar, runs one operation and checks the bar
  // and the stack size. For example, in "pop from three stays hidden" the stack holds 3 before the
  // pop, which is not below 3, so the bar stays hidden and 2 screens remain.
  const std::vector<StackCase> cases = {
      {"first screen leaves a shown bar", 0, Operation::Push, 0, false, false, 1},
      {"first screen leaves a hidden bar", 0, Operation::Push, 0, true, true, 1},
      {"second screen hides", 1, Operation::Push, 0, false, true, 2},
      {"third screen keeps it hidden", 2, Operation::Push, 0, true, true, 3},
      {"pop from two shows", 2, Operation::Pop, 0, true, false, 1},
      {"pop from three stays hidden", 3, Operation::Pop, 0, true, true, 2},
      {"pop with only the root shows", 1, Operation::Pop, 0, true, false, 1},
      {"pop on an empty stack shows", 0, Operation::Pop, 0, true, false, 0},
      {"pop to the root shows", 4, Operation::PopToIndex, 0, true, false, 1},
      {"pop to the second of four stays hidden", 4, Operation::PopToIndex, 1, true, true, 2},
      {"pop to the root that is alone shows", 1, Operation::PopToIndex, 0, true, false, 1},
      {"pop to a stranger changes nothing", 4, Operation::PopToStranger, 0, true, true, 4},
      {"pop to root shows", 3, Operation::PopToRoot, 0, true, false, 1},
      {"pop to root with only the root shows", 1, Operation::PopToRoot, 0, true, false, 1},
  };
  for (const StackCase& c : cases) {
    SCOPED_TRACE(c.name);
    makeWindow();
    TabBarHidingNavigationController& navigation = *navigations_[0];
    // Pushing the starting screens may already change the bar, which is why hiddenBefore is
    // applied only afterwards.
    pushScreens(navigation, c.screens);
    tabs_->tabBar()->setHidden(c.hiddenBefore);

    switch (c.operation) {
      case Operation::Push:
        navigation.pushViewController(std::make_shared<UIViewController>(), true);
        break;
      case Operation::Pop:
        navigation.popViewControllerAnimated(true);
        break;
      case Operation::PopToRoot:
        navigation.popToRootViewControllerAnimated(true);
        break;
      case Operation::PopToIndex:
        // The target is read from the stack before the call, so it is a screen that is in the
        // stack.
        navigation.popToViewController(navigation.viewControllers()[static_cast<size_t>(c.index)], true);
        break;
      case Operation::PopToStranger:
        // A fresh controller is never in the stack, so all four screens remain and the bar keeps
        // its state.
        navigation.popToViewController(std::make_shared<UIViewController>(), true);
        break;
    }

    EXPECT_EQ(tabBarHidden(), c.hiddenAfter);
    EXPECT_EQ(navigation.viewControllers().size(), c.screensAfter);
  }
}

TEST_F(NavigatorTabBarTest, PopsReturnWhatTheNavigationControllerReturns) {
  TabBarHidingNavigationController& navigation = *navigations_[0];
  pushScreens(navigation, 4);
  Controllers screens = navigation.viewControllers();

  // screens is a copy taken after four pushes, so it still names the popped controllers. The
  // answers are the top screen, then the screens above the target, then those above the root, and
  // finally null once only the root is left.
  EXPECT_EQ(navigation.popViewControllerAnimated(true), screens[3]);
  EXPECT_EQ(navigation.popToViewController(screens[1], true), Controllers{screens[2]});
  EXPECT_EQ(navigation.popToRootViewControllerAnimated(true), Controllers{screens[1]});
  EXPECT_EQ(navigation.popViewControllerAnimated(true), nullptr);
}

// Both navigators search the same window and find the same bar. The second tab's push to two
// screens hides it, and a later pop from two screens in the first tab shows it again, while the
// second tab keeps its two.
TEST_F(NavigatorTabBarTest, EveryNavigatorSetsTheSameFirstTabBar) {
  pushScreens(*navigations_[0], 1);
  pushScreens(*navigations_[1], 2);  // a tab not on screen still sets the window's tab bar
  EXPECT_TRUE(tabBarHidden());

  pushScreens(*navigations_[0], 1);
  navigations_[0]->popViewControllerAnimated(true);
  EXPECT_FALSE(tabBarHidden());
  EXPECT_EQ(navigations_[1]->viewControllers().size(), 2u);
}

TEST_F(NavigatorTabBarTest, OnlyTheFirstOfTwoTabBarsInSearchOrderChanges) {
  // A bar deep in the selected tab's view comes before the controller's own,
  // which is a direct child of the window's root view but a later one.
  auto wrapper = std::make_shared<UIView>();
  auto deepTabBar = std::make_shared<UITabBar>();
  wrapper->addSubview(deepTabBar);
  navigations_[0]->view()->addSubview(wrapper);

  // The second push hides only the bar the search reaches first, the deep one, and the
  // controller's own bar stays shown.
  pushScreens(*navigations_[0], 2);
  EXPECT_TRUE(deepTabBar->isHidden());
  EXPECT_FALSE(tabBarHidden());
}

TEST_F(NavigatorTabBarTest, TheDelegatesWindowIsSearchedWhicheverWindowIsKey) {
  // A second key window with its own bar: the search goes through the delegate's window, so only
  // the controller's bar changes.
  auto other = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
  auto otherTabBar = std::make_shared<UITabBar>();
  other->addSubview(otherTabBar);
  other->makeKeyAndVisible();

  pushScreens(*navigations_[0], 2);
  EXPECT_TRUE(tabBarHidden());
  EXPECT_FALSE(otherTabBar->isHidden());

  // With a delegate whose window is null, no bar is found. A push onto one screen and a pop to the
  // root then leave the controller's bar hidden from before.
  UIApplication::sharedApplication().setDelegate(std::make_shared<WindowHoldingDelegate>(nullptr));
  pushScreens(*navigations_[0], 1);
  navigations_[0]->popToRootViewControllerAnimated(true);
  EXPECT_TRUE(tabBarHidden()) << "a delegate without a window: no tab bar is found";
  EXPECT_FALSE(otherTabBar->isHidden());
}

TEST(NavigatorTabBarSearch, FindsTheFirstTabBarDepthFirstBelowTheView) {
  // A subclass of UITabBar is also found as a tab bar.
  class CustomTabBar : public UITabBar {};
  auto root = std::make_shared<UIView>();
  auto first = std::make_shared<UIView>();
  auto second = std::make_shared<UIView>();
  auto deep = std::make_shared<CustomTabBar>();
  auto direct = std::make_shared<UITabBar>();
  auto inner = std::make_shared<UIView>();
  // root holds first, with second and then deep below it, ahead of direct, so the depth-first
  // search reaches deep before direct.
  root->addSubview(first);
  root->addSubview(direct);
  first->addSubview(second);
  second->addSubview(deep);
  deep->addSubview(inner);

  EXPECT_EQ(TabBarHidingNavigationController::getTabBarView(root), deep);
  EXPECT_EQ(TabBarHidingNavigationController::getTabBarView(first), deep);
  // The view itself is never tested, only what lies below it.
  EXPECT_EQ(TabBarHidingNavigationController::getTabBarView(deep), nullptr);
  EXPECT_EQ(TabBarHidingNavigationController::getTabBarView(inner), nullptr);
  EXPECT_EQ(TabBarHidingNavigationController::getTabBarView(nullptr), nullptr);
}

TEST(NavigatorWithoutTabBar, StackOperationsWorkAsThoseOfTheNavigationController) {
  // Whether the window has no tab bar or there is no delegate at all, the stack operations answer
  // as the base controller does.
  for (bool withWindow : {true, false}) {
    SCOPED_TRACE(withWindow ? "window without a tab bar" : "no window");
    UIApplication::sharedApplication().reset();
    auto navigation = std::make_shared<TabBarHidingNavigationController>();
    auto window = std::make_shared<platform::UIWindow>(platform::UIScreen::mainScreen().bounds());
    window->setRootViewController(navigation);
    if (withWindow) {
      window->makeKeyAndVisible();
      UIApplication::sharedApplication().setDelegate(std::make_shared<WindowHoldingDelegate>(window));
    }

    pushScreens(*navigation, 3);
    Controllers screens = navigation->viewControllers();
    EXPECT_EQ(navigation->popViewControllerAnimated(true), screens[2]);
    EXPECT_EQ(navigation->popToRootViewControllerAnimated(true), Controllers{screens[1]});
    EXPECT_EQ(navigation->popToViewController(screens[0], true), Controllers{});
    EXPECT_EQ(navigation->viewControllers(), Controllers{screens[0]});
    // After the pops, the navigation view shows only the root screen's view.
    EXPECT_EQ(navigation->view()->subviews(), std::vector<std::shared_ptr<UIView>>{screens[0]->view()});
  }
  UIApplication::sharedApplication().reset();
}

// The launched app installs the navigator factory for the whole process, so it is cleared after
// the app test's own teardown.
class NavigatorInAppTest : public apptest::AppTest {
 protected:
  void TearDown() override {
    apptest::AppTest::TearDown();
    platform::StackNavigator::setNavigationControllerFactory(nullptr);
  }
};

TEST_F(NavigatorInAppTest, TheLaunchedAppsNavigatorHidesTheTabBarOfTheAppWindow) {
  auto delegate = launch();
  auto tabBar = std::make_shared<UITabBar>();
  delegate->window()->addSubview(tabBar);
  std::shared_ptr<platform::StackNavigator> navigator;
  // The stack navigator module is on the bridge only once the script has loaded, so the test polls
  // for it up to the app test timeout.
  platform::RunLoop::main().runUntil(
      [&] {
        navigator = std::dynamic_pointer_cast<platform::StackNavigator>(
            delegate->rootView()->bridge()->moduleForName("StackNavigator"));
        return navigator != nullptr;
      },
      apptest::kTimeout);
  ASSERT_NE(navigator, nullptr);
  // The navigator's controller being of this class shows the app installed the factory before the
  // navigator was made.
  ASSERT_NE(std::dynamic_pointer_cast<TabBarHidingNavigationController>(navigator->navigationController()), nullptr);

  // Home is the first screen, so the bar stays; Detail is the second and hides it; popping to
  // index 0 returns to the first and shows it.
  navigator->pushScreen("Home");
  EXPECT_FALSE(tabBar->isHidden());
  navigator->pushScreen("Detail");
  EXPECT_TRUE(tabBar->isHidden());
  navigator->popToScreen(0);
  EXPECT_FALSE(tabBar->isHidden());
}
