// The widget's interface: the tip column holds every tip on one line.
#include <gtest/gtest.h>

#include "TodayViewController.h"
#include "WidgetFixture.h"
#include "WidgetHost.h"

using namespace platform;

TEST_F(WidgetTest, EveryTipFitsTheTipColumnOnOneLine) {
  WidgetHost host;
  ASSERT_TRUE(host.loaded());
  const std::shared_ptr<UILabel>& tip = host.controller()->descLabl();
  ASSERT_TRUE(tip);
  for (float score : {0.0f, 30.0f, 70.0f, 90.0f}) {
    tip->setText(TodayViewController::tipsForScore(score));
    SCOPED_TRACE(tip->text());
    EXPECT_LE(tip->sizeThatFits(CGSizeMake(1e6, 1e6)).width, tip->frame().size.width);
  }
}
