/*
 * Checks TodayViewController's static tip choice by score band, its answer to an update request,
 * its margin insets and a tap with no extension context, all without loading an interface.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "TodayViewController.h"

using namespace platform;

namespace {

// The four tips, with their full-width commas (U+FF0C) and exclamation marks
// (U+FF01) spelt out; the last one has an ASCII comma.
const std::string kSick = "您的流量已经病入膏肓\uFF0C请马上修复\uFF01";
const std::string kUnhealthy = "您的流量使用很不健康\uFF0C请立即修复\uFF01";
const std::string kFair = "您的流量使用比较健康\uFF0C但有些风险";
const std::string kHealthy = "您的流量使用非常健康,请继续保持";

}  // namespace

// The table sets the bands: 0 and below give the first tip, up to 60 the second, up to 80 the
// third, and above 80 the fourth. Each bound belongs to the lower band, so 60 is unhealthy and
// 60.5 fair; NaN is expected to give the fourth tip.
TEST(TodayViewController, TipForAScore) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float score;
    // A reference to one of the namespace-level strings, which outlive the table.
    const std::string& tip;
  } cases[] = {
      {0, kSick},         {-12, kSick},     {-inf, kSick},    {0.5f, kUnhealthy}, {60, kUnhealthy},
      {60.5f, kFair},     {80, kFair},      {80.5f, kHealthy}, {100, kHealthy},   {nan, kHealthy},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TodayViewController::tipsForScore(c.score), c.tip) << "score " << c.score;
  }
}

TEST(TodayViewController, UpdateRequestIsAnsweredAtOnceWithNewData) {
  TodayViewController controller;
  int answers = 0;
  NCUpdateResult result = NCUpdateResultFailed;
  // The handler counts its calls, so the test shows it runs exactly once and before the request
  // returns.
  controller.widgetPerformUpdateWithCompletionHandler([&](NCUpdateResult r) {
    ++answers;
    result = r;
  });
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(result, NCUpdateResultNewData);
  // The result's numeric value must be 0.
  EXPECT_EQ(static_cast<int>(NCUpdateResultNewData), 0);
  controller.widgetPerformUpdateWithCompletionHandler(nullptr);  // no completion, no crash
}

TEST(TodayViewController, AnyProposedMarginsGiveZeroInsets) {
  TodayViewController controller;
  for (const UIEdgeInsets& proposed : {UIEdgeInsetsMake(0, 44, 0, 0), UIEdgeInsetsMake(8, 16, 8, 16),
                                       UIEdgeInsetsMake(-5, -5, -5, -5), UIEdgeInsetsZero}) {
    // Every proposal, negative or zero included, must come back as zero insets.
    EXPECT_EQ(controller.widgetMarginInsetsForProposedMarginInsets(proposed), UIEdgeInsetsZero);
  }
}

TEST(TodayViewController, WithoutOutletsOrContextNothingHappens) {
  TodayViewController controller;
  // With no extension context the tap must simply return.
  controller.openContainingApp();  // no extension context
  EXPECT_EQ(controller.extensionContext(), nullptr);
}
