/*
 * Checks UINavigationController's stack operations and UITabBarController's selection against one
 * view rule: only the top or selected controller's view is inside the container. navigationWith
 * loads the container's view before pushing, so each push changes the view at once, and
 * expectShowsOnlyTop checks for the single subview and that the children match the stack. Refused
 * operations are counted through the messages caught by LogCapture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/LogCapture.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBarController.h"

using namespace platform;

namespace {

using Controllers = std::vector<std::shared_ptr<UIViewController>>;

Controllers makeControllers(int count) {
  Controllers controllers;
  for (int i = 0; i < count; ++i) controllers.push_back(std::make_shared<UIViewController>());
  return controllers;
}

// A navigation controller with its view loaded and `screens` pushed.
std::shared_ptr<UINavigationController> navigationWith(const Controllers& screens) {
  auto navigation = std::make_shared<UINavigationController>();
  // Loading first means pushes act on a live view; the later-loading case has a test of its own.
  navigation->loadViewIfNeeded();
  for (const auto& screen : screens) navigation->pushViewController(screen, false);
  return navigation;
}

// The top controller's view, alone, fills the navigation controller's view.
void expectShowsOnlyTop(UINavigationController& navigation) {
  const auto& subviews = navigation.view()->subviews();
  // An empty stack must leave the container's view with no subviews.
  if (navigation.viewControllers().empty()) {
    EXPECT_TRUE(subviews.empty());
    return;
  }
  ASSERT_EQ(subviews.size(), 1u);
  EXPECT_EQ(subviews[0], navigation.topViewController()->view());
  EXPECT_EQ(navigation.childViewControllers(), navigation.viewControllers());
}

}  // namespace

TEST(NavigationController, PushShowsTheNewTopAndKeepsTheStackAsChildren) {
  Controllers screens = makeControllers(3);
  auto navigation = navigationWith(screens);
  EXPECT_EQ(navigation->viewControllers(), screens);
  EXPECT_EQ(navigation->topViewController(), screens[2]);
  EXPECT_EQ(screens[2]->parentViewController(), navigation.get());
  expectShowsOnlyTop(*navigation);
}

TEST(NavigationController, ViewLoadedLaterShowsTheRootGivenAtCreation) {
  auto root = std::make_shared<UIViewController>();
  auto navigation = std::make_shared<UINavigationController>(root);
  EXPECT_EQ(navigation->topViewController(), root);
  expectShowsOnlyTop(*navigation);
}

TEST(NavigationController, RefusedPushesLeaveTheStackAlone) {
  testsupport::LogCapture log;
  Controllers screens = makeControllers(1);
  auto navigation = navigationWith(screens);
  auto other = navigationWith(makeControllers(1));

  // Four refusals, one log line each: null, a controller already in this stack, one in another
  // stack, and the navigation controller itself.
  navigation->pushViewController(nullptr, true);
  navigation->pushViewController(screens[0], true);
  navigation->pushViewController(other->topViewController(), true);
  navigation->pushViewController(navigation, true);

  EXPECT_EQ(navigation->viewControllers(), screens);
  // The refused push must not take the controller out of its own stack either.
  EXPECT_EQ(other->viewControllers().size(), 1u);
  EXPECT_EQ(log.count("refused to push"), 4);
}

TEST(NavigationController, PopRemovesTheTopButNeverTheRoot) {
  Controllers screens = makeControllers(2);
  auto navigation = navigationWith(screens);

  EXPECT_EQ(navigation->popViewControllerAnimated(true), screens[1]);
  EXPECT_EQ(screens[1]->parentViewController(), nullptr);
  EXPECT_EQ(screens[1]->view()->superview(), nullptr);
  expectShowsOnlyTop(*navigation);

  // The root is never popped, so with one controller left the call returns nullptr.
  EXPECT_EQ(navigation->popViewControllerAnimated(true), nullptr);
  EXPECT_EQ(navigation->viewControllers(), Controllers{screens[0]});
  EXPECT_EQ(navigationWith({})->popViewControllerAnimated(false), nullptr);
}

TEST(NavigationController, PopToAControllerReturnsThoseAboveIt) {
  struct Case {
    std::string name;
    int target;  // index into the four screens; -1 is a controller not in the stack
    Controllers expectedPopped(const Controllers& s) const {
      // Everything above the target is popped: target 1 of four pops screens 2 and 3 and leaves
      // two; a stranger pops nothing and logs once.
      return target < 0 ? Controllers{} : Controllers(s.begin() + target + 1, s.end());
    }
  };
  for (const Case& c : {Case{"root", 0}, Case{"second", 1}, Case{"top", 3}, Case{"stranger", -1}}) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log;
    Controllers screens = makeControllers(4);
    auto navigation = navigationWith(screens);
    auto target = c.target < 0 ? std::make_shared<UIViewController>() : screens[c.target];

    Controllers popped = navigation->popToViewController(target, true);

    Controllers expected = c.expectedPopped(screens);
    EXPECT_EQ(popped, expected);
    // expected.size() is unsigned, so the expected count is worked out as an unsigned value.
    EXPECT_EQ(navigation->viewControllers().size(), 4 - expected.size());
    if (c.target >= 0) {
      EXPECT_EQ(navigation->topViewController(), target);
    }
    EXPECT_EQ(log.count("not in the stack"), c.target < 0 ? 1 : 0);
    expectShowsOnlyTop(*navigation);
  }
}

TEST(NavigationController, PopToRootLeavesOnlyTheRoot) {
  Controllers screens = makeControllers(3);
  auto navigation = navigationWith(screens);
  EXPECT_EQ(navigation->popToRootViewControllerAnimated(true), Controllers(screens.begin() + 1, screens.end()));
  EXPECT_EQ(navigation->viewControllers(), Controllers{screens[0]});
  expectShowsOnlyTop(*navigation);
  // A second call at the root pops nothing and returns an empty list.
  EXPECT_TRUE(navigation->popToRootViewControllerAnimated(true).empty());
  EXPECT_TRUE(navigationWith({})->popToRootViewControllerAnimated(true).empty());
}

TEST(NavigationController, PoppedControllerCanBePushedAgain) {
  Controllers screens = makeControllers(2);
  auto navigation = navigationWith(screens);
  navigation->popViewControllerAnimated(false);
  // After the pop the controller has no parent, so this push is accepted.
  navigation->pushViewController(screens[1], true);
  EXPECT_EQ(navigation->viewControllers(), screens);
  expectShowsOnlyTop(*navigation);
}

TEST(TabBarController, ShowsTheSelectedTabAboveTheTabBar) {
  auto tabs = std::make_shared<UITabBarController>();
  Controllers screens = makeControllers(2);
  tabs->setViewControllers(screens);
  const auto& view = tabs->view();

  ASSERT_EQ(view->subviews().size(), 2u);
  // The selected tab's view comes first and the tab bar second; the view's bottom meets the bar's
  // top, and the bar sits at the bottom edge.
  EXPECT_EQ(view->subviews()[0], screens[0]->view());
  EXPECT_EQ(view->subviews()[1], tabs->tabBar());
  EXPECT_DOUBLE_EQ(tabs->tabBar()->bottom(), view->bounds().size.height);
  EXPECT_DOUBLE_EQ(screens[0]->view()->bottom(), tabs->tabBar()->frame().origin.y);

  tabs->setSelectedIndex(1);
  EXPECT_EQ(tabs->selectedViewController(), screens[1]);
  ASSERT_EQ(view->subviews().size(), 2u);
  EXPECT_EQ(view->subviews()[0], screens[1]->view());
  // Switching tabs takes the old tab's view out of the hierarchy.
  EXPECT_EQ(screens[0]->view()->superview(), nullptr);

  tabs->setSelectedIndex(2);
  // Index 2 is past the two tabs, so the selection stays at 1.
  EXPECT_EQ(tabs->selectedIndex(), 1u);
  // Every tab is a child, not only the selected one.
  EXPECT_EQ(tabs->childViewControllers(), screens);
}
