/*
 * Checks the CGRect helpers and UIView geometry against worked numbers: the edges of rects with
 * negative sizes, containment that excludes the far edges, edge insets, and how frame, center and
 * bounds move together.
 */
#include <gtest/gtest.h>

#include "uikit/CGGeometry.h"
#include "uikit/UIView.h"

using namespace platform;

TEST(Geometry, RectExtremesCountNegativeSizesFromTheOtherSide) {
  CGRect r = CGRectMake(10, 20, 30, 40);
  EXPECT_EQ(CGRectGetMinX(r), 10);
  EXPECT_EQ(CGRectGetMaxX(r), 40);
  EXPECT_EQ(CGRectGetMidY(r), 40);
  EXPECT_EQ(CGRectGetMaxY(r), 60);

  CGRect flipped = CGRectMake(10, 20, -30, -40);
  // x 10 with width -30 covers -20 to 10, and the width reads as 30.
  EXPECT_EQ(CGRectGetMinX(flipped), -20);
  EXPECT_EQ(CGRectGetMaxX(flipped), 10);
  EXPECT_EQ(CGRectGetWidth(flipped), 30);
}

TEST(Geometry, ContainsPointExcludesTheFarEdges) {
  CGRect r = CGRectMake(0, 0, 10, 10);
  EXPECT_TRUE(CGRectContainsPoint(r, {0, 0}));
  EXPECT_TRUE(CGRectContainsPoint(r, {9.99, 9.99}));
  EXPECT_FALSE(CGRectContainsPoint(r, {10, 5}));
  EXPECT_FALSE(CGRectContainsPoint(r, {5, 10}));
}

TEST(Geometry, InsetsShrinkEachSide) {
  CGRect r = UIEdgeInsetsInsetRect(CGRectMake(0, 0, 100, 50), UIEdgeInsetsMake(1, 2, 3, 4));
  // Insets top 1, left 2, bottom 3, right 4 give x 2, y 1, width 100-2-4 = 94 and height 50-1-3 =
  // 46.
  EXPECT_EQ(r, CGRectMake(2, 1, 94, 46));
  EXPECT_EQ(UIEdgeInsetsZero, UIEdgeInsetsMake(0, 0, 0, 0));
}

TEST(Geometry, ViewRightAndBottomAreTheFramesFarEdges) {
  UIView view(CGRectMake(10, 20, 30, 40));
  EXPECT_EQ(view.right(), 40);
  EXPECT_EQ(view.bottom(), 60);
  EXPECT_EQ(view.bounds(), CGRectMake(0, 0, 30, 40));
}

TEST(Geometry, CenterMovesTheFrameAndBoundsResizeAroundIt) {
  UIView view(CGRectMake(0, 0, 20, 10));
  view.setCenter({50, 50});
  EXPECT_EQ(view.frame(), CGRectMake(40, 45, 20, 10));
  view.setBounds(CGRectMake(0, 0, 40, 20));
  // Resizing keeps the center at (50,50): 40 by 20 puts the origin at (30,40).
  EXPECT_EQ(view.frame(), CGRectMake(30, 40, 40, 20));
}
