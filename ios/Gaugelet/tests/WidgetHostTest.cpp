#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FlowCountModel.h"
#include "FlowStatisticModel.h"
#include "Pixels.h"
#include "TodayInterface.h"
#include "WidgetFixture.h"
#include "WidgetHost.h"
#include "foundation/Files.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "testsupport/LocalServer.h"
#include "uikit/UIScreen.h"

using namespace platform;

namespace {

const std::string kHealthy = "您的流量使用非常健康,请继续保持";
const std::string kFair = "您的流量使用比较健康\uFF0C但有些风险";

}  // namespace

TEST_F(WidgetTest, InterfaceConnectsTheOutlets) {
  WidgetHost host;
  ASSERT_TRUE(host.loaded());
  const auto& controller = host.controller();
  ASSERT_TRUE(controller->colorView());
  ASSERT_TRUE(controller->descLabl());
  ASSERT_TRUE(controller->titleLabl());
  // The badge was set up when the interface woke it, at its own size.
  ASSERT_TRUE(controller->colorView()->titleLbl());
  // Before any appearance the badge shows its default text, "100.000000", not a truncated score.
  EXPECT_EQ(controller->colorView()->titleLbl()->text(), "100.000000");
  EXPECT_EQ(controller->colorView()->titleLbl()->frame().size, TodayInterface::badgeFrame().size);
  EXPECT_EQ(controller->view()->frame(), TodayInterface::widgetFrame());
}

TEST_F(WidgetTest, AppearanceWithNothingStoredShowsOneHundredAndTheFourthTip) {
  WidgetHost host;
  host.appear();
  // After appearance the score is shown truncated to a whole number, so the default reads "100".
  EXPECT_EQ(host.controller()->colorView()->titleLbl()->text(), "100");
  EXPECT_EQ(host.controller()->descLabl()->text(), kHealthy);
  EXPECT_EQ(host.summaryLine(), "100 " + kHealthy);
}

TEST_F(WidgetTest, AppearanceShowsTheScoreTheAppStored) {
  FlowCountModel::setFlowScore(73.5f);
  WidgetHost host;
  host.appear();
  // 73.5 is shown as 73, and since it lies above 60 and up to 80 it gets the third tip.
  EXPECT_EQ(host.summaryLine(), "73 " + kFair);
  // The score is read afresh on each appearance.
  FlowCountModel::setFlowScore(90);
  host.disappear();
  host.appear();
  EXPECT_EQ(host.summaryLine(), "90 " + kHealthy);
}

TEST_F(WidgetTest, AppearanceStartsTheSamplerAndDisappearanceStopsIt) {
  WidgetHost host;
  auto sampler = FlowStatisticModel::shareInstance();
  host.appear();
  ASSERT_TRUE(sampler->checkTimer());
  ASSERT_TRUE(sampler->reportTimer());
  EXPECT_TRUE(sampler->checkTimer()->isValid());
  // The check timer repeats every 10 and the report timer every 3600 units of the Timer's
  // interval.
  EXPECT_EQ(sampler->checkTimer()->interval(), 10);
  EXPECT_EQ(sampler->reportTimer()->interval(), 3600);
  // Appearance samples once immediately, so the row exists before any timer fires.
  EXPECT_EQ(rowCount(), 1);  // a sample at once, in the widget's own database
  // The database lives under the widget identifier's container in the temporary root, not the
  // app's.
  EXPECT_TRUE(std::filesystem::exists(root_->path() + "/containers/" + kWidgetIdentifier + "/Documents/XQInfo.sqlite"));

  auto checkTimer = sampler->checkTimer();
  auto reportTimer = sampler->reportTimer();
  host.disappear();
  EXPECT_FALSE(checkTimer->isValid());
  EXPECT_FALSE(reportTimer->isValid());
  // Stopping both invalidates the old timers and clears the sampler's pointer to the check timer.
  EXPECT_FALSE(sampler->checkTimer());
}

TEST_F(WidgetTest, TwoAppearancesLeaveOnePairOfTimers) {
  WidgetHost host;
  auto sampler = FlowStatisticModel::shareInstance();
  host.appear();
  auto firstCheck = sampler->checkTimer();
  auto firstReport = sampler->reportTimer();
  // A second viewDidAppear without a disappearance must replace both timers, invalidating the
  // first pair rather than leaving it running.
  host.controller()->viewDidAppear(false);  // appears again without disappearing

  EXPECT_FALSE(firstCheck->isValid());
  EXPECT_FALSE(firstReport->isValid());
  ASSERT_TRUE(sampler->checkTimer());
  EXPECT_NE(sampler->checkTimer(), firstCheck);
  EXPECT_TRUE(sampler->checkTimer()->isValid());
  EXPECT_TRUE(sampler->reportTimer()->isValid());
  // One row per appearance: the first plus the repeated one.
  EXPECT_EQ(rowCount(), 2);  // each appearance samples once
}

TEST_F(WidgetTest, EachAppearanceSendsAReport) {
  testsupport::LocalServer server;
  std::atomic<int> reports{0};
  server.server().Post(".*", [&](const httplib::Request&, httplib::Response& response) {
    ++reports;
    response.set_content("{}", "application/json");
  });
  server.start();
  Settings::set("interfaceServer", server.url());

  WidgetHost host;
  host.appear();
  // Waits up to 30 on the main run loop for the server's handler, which counts from its own
  // thread.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return reports == 1; }, 30));
  // The server has the report; its answer is handled after that. A report
  // asked for while one is in flight is not sent, so the next appearance
  // waits until this one's answer is handled.
  ASSERT_TRUE(RunLoop::main().runUntil([] { return !FlowStatisticModel::shareInstance()->isReportInFlight(); }, 30));
  host.disappear();
  host.appear();
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return reports == 2; }, 30));
}

// One band per case: 50 is red, 70 orange and 90 blue, matching the badge's colour table.
TEST_F(WidgetTest, SnapshotShowsTheBadgeInItsBandColour) {
  struct Case {
    float score;
    UIColor color;
  };
  const Case cases[] = {{50, UIColor(255 / 255.0, 82 / 255.0, 52 / 255.0, 1)},
                        {70, UIColor(246 / 255.0, 172 / 255.0, 29 / 255.0, 1)},
                        {90, UIColor(45 / 255.0, 145 / 255.0, 239 / 255.0, 1)}};
  WidgetHost host;
  // Snapshot pixels are in screen scale, so points are multiplied by it before indexing the
  // picture.
  double scale = UIScreen::mainScreen().scale();
  CGRect badge = TodayInterface::badgeFrame();
  for (const Case& c : cases) {
    FlowCountModel::setFlowScore(c.score);
    host.appear();
    std::string path = root_->path() + "/widget.png";
    ASSERT_TRUE(host.snapshot(path));
    Picture picture(path);
    ASSERT_TRUE(picture.ok());
    // The snapshot covers the whole widget frame at screen scale.
    EXPECT_EQ(picture.width(), static_cast<int>(TodayInterface::widgetFrame().size.width * scale));
    // The badge's centre is sampled, where its fill is sure to be and the label's text is not
    // assumed to cover.
    int x = static_cast<int>(CGRectGetMidX(badge) * scale);
    int y = static_cast<int>(CGRectGetMidY(badge) * scale);
    EXPECT_EQ(picture.at(x, y), Pixel::of(c.color)) << c.score;
    host.disappear();
  }
}

TEST_F(WidgetTest, TapOnTheWidgetOpensTheAppWithItsUrl) {
  // In place of the app binary, a script that writes down its arguments.
  std::string record = root_->path() + "/opened.txt";
  std::string script = root_->path() + "/brookmesh";
  // The script writes to a .tmp file and then renames it, so the record appears complete and the
  // wait below never reads a half-written file.
  ASSERT_TRUE(Files::writeAtomically(script, "#!/bin/sh\necho \"$@\" > \"" + record + ".tmp\"\nmv \"" + record +
                                                 ".tmp\" \"" + record + "\"\n"));
  // owner_all makes the script executable, so URLOpener can run it.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  URLOpener::setAppBinaryForTesting(script);

  WidgetHost host;
  host.appear();
  // A tap on the widget at (200, 60), which must hit the area that opens the app.
  ASSERT_TRUE(host.window()->sendTap({200, 60}));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return Files::exists(record); }, 30));
  // The opener passes the temporary root and the app's URL scheme as arguments; echo adds the
  // newline.
  EXPECT_EQ(Files::readText(record).value_or(""), "--root " + root_->path() + " Brookmesh://\n");
}
