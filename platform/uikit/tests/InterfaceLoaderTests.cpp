/*
 * Registers interfaces by name as builder callbacks, loads them, and checks which constructor
 * makes each view, that outlets and target actions are connected, and the order in which
 * awakeFromNib runs. The events vector collects constructions and wakes across a load and is
 * cleared in SetUp, so each test sees only its own. buildPanelView serves scenes that make the
 * Panel themselves and one that gets the Panel as the builder's owner.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/LogCapture.h"
#include "uikit/InterfaceLoader.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"

using namespace platform;

namespace {

// Global, so the builder callbacks and the view constructors can write to it without any captures.
std::vector<std::string> events;

// Set up when woken, like a view that reads its outlets then.
class Badge : public UIView {
 public:
  using UIView::UIView;
  // The expected events never include this entry: views made through the builder use the coder
  // constructor.
  explicit Badge(const CGRect& frame) : UIView(frame) { events.push_back("badge made in code"); }
  explicit Badge(const NSCoder& coder) : UIView(coder) { events.push_back("badge decoded"); }
  void awakeFromNib() override { events.push_back("badge awake, width " + std::to_string(int(frame().size.width))); }
};

class Panel : public UIViewController {
 public:
  using UIViewController::UIViewController;
  std::shared_ptr<Badge> badge;
  std::shared_ptr<UILabel> caption;
  int presses = 0;
  int loads = 0;
  void pressed() { ++presses; }
  void viewDidLoad() override { ++loads; }
  void awakeFromNib() override { events.push_back(std::string("panel awake, badge ") + (badge ? "set" : "unset")); }
};

void buildPanelView(InterfaceBuilder& b, const std::shared_ptr<Panel>& panel) {
  auto root = b.make<UIView>(CGRectMake(0, 0, 300, 100));
  panel->badge = b.make<Badge>(CGRectMake(10, 10, 80, 80));
  panel->caption = b.make<UILabel>(CGRectMake(100, 10, 190, 30));
  auto button = b.make<UIButton>(CGRectMake(100, 50, 190, 40));
  // Connects the third subview to Panel::pressed, which the first test fires by sending
  // touch-up-inside.
  button->addTarget(panel, &Panel::pressed, UIControlEventTouchUpInside);
  root->addSubview(panel->badge);
  root->addSubview(panel->caption);
  root->addSubview(button);
  panel->setView(root);
}

class InterfaceLoading : public ::testing::Test {
 protected:
  void SetUp() override { events.clear(); }
};

}  // namespace

TEST_F(InterfaceLoading, InterfaceMakesItsControllerConnectsOutletsThenWakesEverything) {
  InterfaceLoader::registerInterface("PanelScene", [](InterfaceBuilder& b) {
    auto panel = b.makeController<Panel>();
    buildPanelView(b, panel);
    // The owner is what load returns; a scene that sets none loads as nullptr.
    b.setOwner(panel);
  });
  auto panel = InterfaceLoader::load<Panel>("PanelScene");
  ASSERT_TRUE(panel);
  ASSERT_TRUE(panel->badge);
  EXPECT_EQ(panel->badge->superview(), panel->view().get());
  // viewDidLoad runs once even though view() is called again below.
  EXPECT_EQ(panel->loads, 1);  // on first use of the view, once
  panel->view();
  EXPECT_EQ(panel->loads, 1);
  // The badge is built through the decoder, the panel wakes with its outlet already connected, and
  // then the badge wakes with its 80-wide frame.
  EXPECT_EQ(events, (std::vector<std::string>{"badge decoded", "panel awake, badge set", "badge awake, width 80"}));

  // Index 2 because the button was added after the badge and the caption.
  auto* button = dynamic_cast<UIButton*>(panel->view()->subviews()[2].get());
  ASSERT_NE(button, nullptr);
  button->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(panel->presses, 1);
}

TEST_F(InterfaceLoading, ControllerNamedAfterAnInterfaceLoadsItAsItsView) {
  InterfaceLoader::registerInterface("PanelView", [](InterfaceBuilder& b) {
    buildPanelView(b, std::dynamic_pointer_cast<Panel>(b.owner()));
  });
  // Naming the interface defers loading until the first call to view().
  auto panel = std::make_shared<Panel>("PanelView");
  EXPECT_FALSE(panel->isViewLoaded());
  EXPECT_EQ(panel->view()->frame(), CGRectMake(0, 0, 300, 100));
  EXPECT_TRUE(panel->caption);
  EXPECT_EQ(panel->loads, 1);
}

TEST_F(InterfaceLoading, UnknownInterfaceOrClassIsLoggedAndGivesNothing) {
  testsupport::LogCapture log;
  EXPECT_FALSE(InterfaceLoader::hasInterface("NoSuchScene"));
  EXPECT_EQ(InterfaceLoader::load("NoSuchScene"), nullptr);
  EXPECT_TRUE(log.contains("NoSuchScene"));

  InterfaceLoader::registerInterface("Ownerless", [](InterfaceBuilder& b) { b.make<UIView>(CGRectZero); });
  EXPECT_EQ(InterfaceLoader::load("Ownerless"), nullptr);

  // A controller whose interface is missing still gets a plain view.
  auto panel = std::make_shared<Panel>("NoSuchScene");
  EXPECT_TRUE(panel->view());
}

TEST_F(InterfaceLoading, ViewClassesAreMadeByName) {
  InterfaceLoader::registerViewClass<Badge>("Badge");
  InterfaceLoader::registerInterface("ByName", [](InterfaceBuilder& b) {
    auto panel = b.makeController<Panel>();
    auto root = b.make<UIView>(CGRectMake(0, 0, 100, 100));
    // makeView returns a plain view pointer, so it is cast back to Badge for the outlet.
    panel->badge = std::dynamic_pointer_cast<Badge>(b.makeView("Badge", CGRectMake(0, 0, 40, 40)));
    EXPECT_EQ(b.makeView("Missing", CGRectZero), nullptr);
    root->addSubview(panel->badge);
    panel->setView(root);
    b.setOwner(panel);
  });
  testsupport::LogCapture log;
  auto panel = InterfaceLoader::load<Panel>("ByName");
  ASSERT_TRUE(panel && panel->badge);
  EXPECT_EQ(events.front(), "badge decoded");
  EXPECT_EQ(events.back(), "badge awake, width 40");
  EXPECT_TRUE(log.contains("Missing"));
}
