#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Pixels.h"
#include "XQColorView.h"
#include "uikit/Renderer.h"

using namespace platform;

namespace {

const UIColor kRed(255 / 255.0, 82 / 255.0, 52 / 255.0, 1);
const UIColor kOrange(246 / 255.0, 172 / 255.0, 29 / 255.0, 1);
const UIColor kBlue(45 / 255.0, 145 / 255.0, 239 / 255.0, 1);

// Runs a drawing pass over the badge, so that it picks its fill colour.
void draw(XQColorView& badge) { cairo_surface_destroy(Renderer::render(badge, 1)); }

}  // namespace

// The text truncates the score toward zero; the colour compares the whole
// value, so 60.5 reads 60 in orange and 80.5 reads 80 in blue.
TEST(XQColorView, TextAndColourOfAScore) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float score;
    std::string text;
    UIColor color;
  } cases[] = {
      {0, "0", kRed},
      {59.9f, "59", kRed},
      {60, "60", kRed},
      {60.5f, "60", kOrange},
      {80, "80", kOrange},
      {80.5f, "80", kBlue},
      {100, "100", kBlue},
      {-0.5f, "0", kRed},
      {-3.7f, "-3", kRed},
      {nan, "0", kBlue},
      {3e9f, "2147483647", kBlue},
      {-3e9f, "-2147483648", kRed},
      {2147483648.0f, "2147483647", kBlue},
      {-2147483648.0f, "-2147483648", kRed},
      {inf, "2147483647", kBlue},
      {-inf, "-2147483648", kRed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "score " << c.score);
    EXPECT_EQ(XQColorView::colorForScore(c.score), c.color);

    XQColorView badge(CGRectMake(0, 0, 96, 96));
    badge.setScore(c.score);
    EXPECT_EQ(badge.titleLbl()->text(), c.text);
    EXPECT_TRUE(badge.needsDisplay());
    draw(badge);
    ASSERT_TRUE(badge.bgColor().has_value());
    EXPECT_EQ(*badge.bgColor(), c.color);
  }
}

TEST(XQColorView, UntouchedBadgeReadsOneHundredInBlue) {
  XQColorView badge(CGRectMake(10, 20, 96, 80));
  ASSERT_TRUE(badge.titleLbl());
  EXPECT_EQ(badge.titleLbl()->text(), "100.000000");
  EXPECT_FALSE(badge.bgColor().has_value());
  draw(badge);
  EXPECT_EQ(*badge.bgColor(), kBlue);
}

TEST(XQColorView, SetUpGivesRoundedCornersAndACoveringWhiteLabel) {
  XQColorView badge(CGRectMake(10, 20, 96, 80));
  EXPECT_EQ(badge.layer().cornerRadius(), 5.0);
  EXPECT_FALSE(badge.clipsToBounds());
  ASSERT_EQ(badge.subviews().size(), 1u);
  const auto& label = badge.titleLbl();
  EXPECT_EQ(badge.subviews()[0], label);
  EXPECT_EQ(label->frame(), CGRectMake(0, 0, 96, 80));
  EXPECT_EQ(label->textColor(), UIColor::whiteColor());
  EXPECT_EQ(label->font(), UIFont::boldSystemFontOfSize(40));
  EXPECT_EQ(label->textAlignment(), NSTextAlignmentCenter);

  badge.setFrame(CGRectMake(0, 0, 200, 200));  // the label keeps its first frame
  EXPECT_EQ(label->frame(), CGRectMake(0, 0, 96, 80));
}

TEST(XQColorView, BadgeFromAnInterfaceIsSetUpWhenWoken) {
  XQColorView badge(NSCoder{CGRectMake(0, 0, 60, 60)});
  EXPECT_FALSE(badge.titleLbl());
  EXPECT_TRUE(badge.subviews().empty());
  badge.setScore(42);  // before set-up there is no label to change
  badge.awakeFromNib();
  ASSERT_TRUE(badge.titleLbl());
  EXPECT_EQ(badge.titleLbl()->text(), "100.000000");
  EXPECT_EQ(badge.titleLbl()->frame(), CGRectMake(0, 0, 60, 60));
}

TEST(XQColorView, SquareBadgeDrawsACircleAndAWideOneAnEllipse) {
  XQColorView square(CGRectMake(0, 0, 100, 100));
  square.setScore(50);
  Picture circle(Renderer::render(square, 1));
  ASSERT_TRUE(circle.ok());
  EXPECT_EQ(circle.at(50, 2), Pixel::of(kRed));   // touches the top edge
  EXPECT_EQ(circle.at(8, 8).a, 0);                // corners stay clear
  EXPECT_EQ(circle.at(95, 95).a, 0);

  XQColorView wide(CGRectMake(0, 0, 200, 100));
  wide.setScore(50);
  Picture ellipse(Renderer::render(wide, 1));
  ASSERT_TRUE(ellipse.ok());
  EXPECT_EQ(ellipse.at(5, 50), Pixel::of(kRed));    // reaches the left edge
  EXPECT_EQ(ellipse.at(195, 50), Pixel::of(kRed));  // and the right one
  EXPECT_EQ(ellipse.at(100, 3), Pixel::of(kRed));   // and the top
  EXPECT_EQ(ellipse.at(25, 10).a, 0);               // a circle's curve, not a box
}
