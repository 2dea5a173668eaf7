/*
 * Shows the stored traffic score in the badge with its tip, and ties the traffic sampler to
 * visibility: it is started on each appearance and stopped on each disappearance.
 */
#include "TodayViewController.h"

#include "FlowCountModel.h"
#include "FlowStatisticModel.h"

using namespace platform;

void TodayViewController::viewDidLoad() { UIViewController::viewDidLoad(); }

void TodayViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  // The sampler starts before the score is read, and a missing outlet is simply skipped.
  FlowStatisticModel::shareInstance()->start();
  float score = FlowCountModel::flowScore();
  if (colorView_) colorView_->setScore(score);
  if (descLabl_) descLabl_->setText(tipsForScore(score));
}

void TodayViewController::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  FlowStatisticModel::shareInstance()->stop();
}

void TodayViewController::didReceiveMemoryWarning() { UIViewController::didReceiveMemoryWarning(); }

void TodayViewController::widgetPerformUpdateWithCompletionHandler(
    std::function<void(NCUpdateResult)> completionHandler) {
  if (completionHandler) completionHandler(NCUpdateResultNewData);
}

UIEdgeInsets TodayViewController::widgetMarginInsetsForProposedMarginInsets(const UIEdgeInsets&) {
  return UIEdgeInsetsZero;
}

void TodayViewController::openContainingApp() {
  // Without an extension context nothing opens, and the open's result is ignored.
  if (const auto& context = extensionContext()) context->openURL("Brookmesh://", [](bool) {});
}

// Upper bounds are inclusive: 0 or below gives the first tip, 60 the second, 73.5 the third, and
// anything above 80 or not a number the last.
const char* TodayViewController::tipsForScore(float score) {
  if (score <= 0) return "您的流量已经病入膏肓，请马上修复！";
  if (score <= 60) return "您的流量使用很不健康，请立即修复！";
  if (score <= 80) return "您的流量使用比较健康，但有些风险";
  return "您的流量使用非常健康,请继续保持";
}
