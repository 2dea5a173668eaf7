// NCWidgetProviding: what the host of a today widget asks of the widget's
// principal view controller.
#pragma once

#include <functional>

#include "CGGeometry.h"

namespace platform {

enum NCUpdateResult {
  NCUpdateResultNewData = 0,
  NCUpdateResultNoData = 1,
  NCUpdateResultFailed = 2,
};

class NCWidgetProviding {
 public:
  virtual ~NCWidgetProviding() = default;

  // The host asks the widget to bring its content up to date; the widget
  // answers through the completion.
  virtual void widgetPerformUpdateWithCompletionHandler(std::function<void(NCUpdateResult)> completionHandler) {
    if (completionHandler) completionHandler(NCUpdateResultFailed);
  }
  // The margins the widget wants, given the ones the host proposes.
  virtual UIEdgeInsets widgetMarginInsetsForProposedMarginInsets(const UIEdgeInsets& defaultMarginInsets) {
    return defaultMarginInsets;
  }
};

}  // namespace platform
