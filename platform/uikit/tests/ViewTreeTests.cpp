/*
 * These tests cover a small view hierarchy: parent links, subview order, cycle refusal, object
 * lifetimes, tags, window lookup and converting points between views. They also check when layout
 * runs, label defaults and sizing, and how a tap is routed between controls, labels and gesture
 * recognizers. Several tests share a three-level tree built by a local fixture. Touch tests build
 * a window, make it visible, add views and recognizers, and then call sendTap, which reports
 * whether anything took the tap.
 */
#include <gtest/gtest.h>

#include "testsupport/LogCapture.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UITapGestureRecognizer.h"
#include "uikit/UIWindow.h"

using namespace platform;

namespace {

// Offsets add up down the tree: the grandchild at (5,5) inside the child at (10,10) has its origin
// at (15,15) in root coordinates.
struct Tree {
  std::shared_ptr<UIView> root = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  std::shared_ptr<UIView> child = std::make_shared<UIView>(CGRectMake(10, 10, 50, 50));
  std::shared_ptr<UIView> grandchild = std::make_shared<UIView>(CGRectMake(5, 5, 10, 10));
  Tree() {
    root->addSubview(child);
    child->addSubview(grandchild);
  }
};

}  // namespace

TEST(ViewTree, AddAndRemoveKeepSuperviewAndOrder) {
  Tree t;
  auto sibling = std::make_shared<UIView>();
  t.root->addSubview(sibling);
  ASSERT_EQ(t.root->subviews().size(), 2u);
  EXPECT_EQ(t.root->subviews()[0], t.child);
  EXPECT_EQ(t.child->superview(), t.root.get());
  EXPECT_TRUE(t.grandchild->isDescendantOfView(t.root.get()));

  // The child starts at index 0, ahead of the sibling, so moving it to the front puts it last in
  // subviews().
  t.root->bringSubviewToFront(t.child);
  EXPECT_EQ(t.root->subviews().back(), t.child);

  t.child->removeFromSuperview();
  EXPECT_EQ(t.child->superview(), nullptr);
  EXPECT_EQ(t.root->subviews().size(), 1u);
  // The grandchild still belongs to the child, but its chain of superviews no longer reaches the
  // root.
  EXPECT_FALSE(t.grandchild->isDescendantOfView(t.root.get()));
}

TEST(ViewTree, AddingToAnotherSuperviewMovesTheView) {
  Tree t;
  auto other = std::make_shared<UIView>();
  // Adding a view to a new parent first takes it out of its old parent's subviews.
  other->addSubview(t.grandchild);
  EXPECT_TRUE(t.child->subviews().empty());
  EXPECT_EQ(t.grandchild->superview(), other.get());
}

TEST(ViewTree, RemovingTheLastReferenceInsideRemoveFromSuperviewIsSafe) {
  auto root = std::make_shared<UIView>();
  std::weak_ptr<UIView> weak;
  {
    auto child = std::make_shared<UIView>();
    weak = child;
    root->addSubview(child);
  }
  // The shared_ptr that lock() returns lives until the end of this statement, so the view survives
  // the call even though the root drops its own reference. The weak pointer expires only after
  // that.
  weak.lock()->removeFromSuperview();
  EXPECT_TRUE(weak.expired());
}

TEST(ViewTree, CyclesAreRefused) {
  Tree t;
  testsupport::LogCapture log;
  // The first call would make the root a descendant of itself, and the second adds it to itself
  // directly. Both must be refused, each with one log line containing "refused".
  t.grandchild->addSubview(t.root);
  t.root->addSubview(t.root);
  EXPECT_EQ(t.root->superview(), nullptr);
  EXPECT_TRUE(t.grandchild->subviews().empty());
  EXPECT_EQ(log.count("refused"), 2);
}

TEST(ViewTree, DestroyedSuperviewLeavesNoDanglingBackPointer) {
  auto child = std::make_shared<UIView>();
  {
    auto root = std::make_shared<UIView>();
    root->addSubview(child);
  }
  EXPECT_EQ(child->superview(), nullptr);
}

TEST(ViewTree, TagsWindowAndCoordinates) {
  Tree t;
  t.grandchild->setTag(7);
  EXPECT_EQ(t.root->viewWithTag(7), t.grandchild.get());
  EXPECT_EQ(t.root->viewWithTag(8), nullptr);
  EXPECT_EQ(t.grandchild->window(), nullptr);

  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 200, 200));
  window->addSubview(t.root);
  EXPECT_EQ(t.grandchild->window(), window.get());
  // (1,1) in the grandchild plus its origin (5,5) plus the child's origin (10,10) gives (16,16) in
  // the root; the next line reverses it.
  EXPECT_EQ(t.grandchild->convertPointToView({1, 1}, t.root.get()), (CGPoint{16, 16}));
  EXPECT_EQ(t.root->convertPointToView({16, 16}, t.grandchild.get()), (CGPoint{1, 1}));
}

TEST(ViewTree, LayoutRunsOnceAfterBeingMarked) {
  struct Counting : UIView {
    using UIView::UIView;
    int layouts = 0;
    void layoutSubviews() override { ++layouts; }
  };
  auto view = std::make_shared<Counting>(CGRectMake(0, 0, 10, 10));
  // A new view needs one layout; the second call finds nothing marked and does nothing.
  view->layoutIfNeeded();
  view->layoutIfNeeded();
  EXPECT_EQ(view->layouts, 1);
  view->setFrame(CGRectMake(5, 5, 10, 10));  // a move alone needs no layout
  view->layoutIfNeeded();
  EXPECT_EQ(view->layouts, 1);
  // Changing the width from 10 to 20 changes the size, which marks the view for layout again.
  view->setFrame(CGRectMake(5, 5, 20, 10));
  view->layoutIfNeeded();
  EXPECT_EQ(view->layouts, 2);
}

TEST(Label, DefaultsAndChangesMarkForRedrawing) {
  UILabel label(CGRectMake(0, 0, 100, 20));
  EXPECT_EQ(label.text(), "");
  EXPECT_EQ(label.textColor(), UIColor::blackColor());
  EXPECT_EQ(label.font(), UIFont::systemFontOfSize(17));
  EXPECT_EQ(label.textAlignment(), NSTextAlignmentNatural);
  EXPECT_EQ(label.numberOfLines(), 1);

  label.setText("流量");
  label.setTextColor(UIColor::whiteColor());
  label.setFont(UIFont::boldSystemFontOfSize(40));
  label.setTextAlignment(NSTextAlignmentCenter);
  label.setNumberOfLines(0);
  EXPECT_EQ(label.text(), "流量");
  EXPECT_EQ(label.textColor(), UIColor::whiteColor());
  EXPECT_TRUE(label.font().isBold());
  EXPECT_EQ(label.font().pointSize(), 40);
  EXPECT_EQ(label.textAlignment(), NSTextAlignmentCenter);
  EXPECT_EQ(label.numberOfLines(), 0);
  EXPECT_TRUE(label.needsDisplay());
}

TEST(Label, SizeToFitGrowsWithTheText) {
  UILabel label;
  label.setText("A");
  label.sizeToFit();
  double one = label.frame().size.width;
  label.setText("A longer text");
  label.sizeToFit();
  EXPECT_GT(one, 0);
  // "A longer text" has 13 characters, so its fitted width should be well over three times the
  // width of "A".
  EXPECT_GT(label.frame().size.width, one * 3);
  EXPECT_GT(label.frame().size.height, 10);
}

TEST(Touches, TapGoesToTheControlUnderItBeforeAnAncestorsRecognizer) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 100, 100));
  window->setHidden(false);
  auto button = std::make_shared<UIButton>(CGRectMake(10, 10, 30, 30));
  window->addSubview(button);
  int pressed = 0, tapped = 0;
  button->addTarget([&](UIControl&) { ++pressed; }, UIControlEventTouchUpInside);
  window->addGestureRecognizer(std::make_shared<UITapGestureRecognizer>([&](UIGestureRecognizer&) { ++tapped; }));

  // (20,20) lies inside the button's frame, which spans 10 to 40 on each axis, so the button
  // handles the tap and the window's recognizer never fires. (80,80) misses the button and reaches
  // the recognizer.
  EXPECT_TRUE(window->sendTap({20, 20}));
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(tapped, 0);

  EXPECT_TRUE(window->sendTap({80, 80}));
  EXPECT_EQ(tapped, 1);

  button->setEnabled(false);  // a disabled control lets the tap pass on
  window->sendTap({20, 20});
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(tapped, 2);

  button->setEnabled(true);
  button->setHidden(true);  // so does a hidden one
  window->sendTap({20, 20});
  EXPECT_EQ(tapped, 3);
}

TEST(Touches, RecognizerMayDeclineTheTouch) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 100, 100));
  window->setHidden(false);
  auto panel = std::make_shared<UIView>(CGRectMake(0, 50, 100, 50));
  window->addSubview(panel);
  auto tap = std::make_shared<UITapGestureRecognizer>();
  int tapped = 0;
  tap->addTarget([&](UIGestureRecognizer& sender) {
    ++tapped;
    EXPECT_EQ(sender.locationInView(sender.view()), (CGPoint{10, 10}));
  });
  // The panel covers y from 50 to 100, so a tap at (10,60) hits it and is declined, and sendTap
  // returns false. The tap at (10,10) hits the window itself.
  tap->shouldReceiveTouch = [&](UIGestureRecognizer&, UIView* touched) { return touched != panel.get(); };
  window->addGestureRecognizer(tap);
  EXPECT_FALSE(window->sendTap({10, 60}));
  EXPECT_TRUE(window->sendTap({10, 10}));
  EXPECT_EQ(tapped, 1);
}

TEST(Touches, TargetsAreHeldWeakly) {
  struct Target {
    int calls = 0;
    void act() { ++calls; }
  };
  UIButton button(CGRectMake(0, 0, 10, 10));
  auto target = std::make_shared<Target>();
  button.addTarget(target, &Target::act, UIControlEventTouchUpInside);
  button.sendActionsForControlEvents(UIControlEventTouchUpInside);
  // No action is registered for ValueChanged, so the count stays at 1.
  button.sendActionsForControlEvents(UIControlEventValueChanged);
  EXPECT_EQ(target->calls, 1);
  std::weak_ptr<Target> weak = target;
  target.reset();
  EXPECT_TRUE(weak.expired());
  button.sendActionsForControlEvents(UIControlEventTouchUpInside);  // skipped, no crash
}

TEST(Touches, LabelsLetTouchesThroughToTheViewUnderThem) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 100, 100));
  window->setHidden(false);
  auto label = std::make_shared<UILabel>(CGRectMake(0, 0, 100, 100));
  window->addSubview(label);
  int tapped = 0;
  window->addGestureRecognizer(std::make_shared<UITapGestureRecognizer>([&](UIGestureRecognizer&) { ++tapped; }));
  // The label does not take touches, so hit testing returns the window behind it, and the window's
  // recognizer gets the tap.
  EXPECT_EQ(window->hitTest({50, 50}), window.get());
  EXPECT_TRUE(window->sendTap({50, 50}));
  EXPECT_EQ(tapped, 1);
}
