// TodayViewController: the today widget's controller. Each appearance starts
// the widget's own traffic sampler and shows the stored traffic score in the
// badge with a tip for it; each disappearance stops the sampler. A control of
// the interface opens the app.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "XQColorView.h"
#include "uikit/NCWidgetProviding.h"
#include "uikit/UILabel.h"
#include "uikit/UIViewController.h"

class TodayViewController : public platform::UIViewController, public platform::NCWidgetProviding {
 public:
  TodayViewController() = default;

  // Outlets, filled by the widget's interface.
  const std::shared_ptr<XQColorView>& colorView() const { return colorView_; }
  void setColorView(std::shared_ptr<XQColorView> view) { colorView_ = std::move(view); }
  const std::shared_ptr<platform::UILabel>& titleLabl() const { return titleLabl_; }
  void setTitleLabl(std::shared_ptr<platform::UILabel> label) { titleLabl_ = std::move(label); }
  const std::shared_ptr<platform::UILabel>& descLabl() const { return descLabl_; }
  void setDescLabl(std::shared_ptr<platform::UILabel> label) { descLabl_ = std::move(label); }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void didReceiveMemoryWarning() override;

  // Answers at once with new data; nothing is reloaded.
  void widgetPerformUpdateWithCompletionHandler(
      std::function<void(platform::NCUpdateResult)> completionHandler) override;
  // No margins, whatever the host proposes.
  platform::UIEdgeInsets widgetMarginInsetsForProposedMarginInsets(
      const platform::UIEdgeInsets& defaultMarginInsets) override;

  // The action of the interface's control: opens "Brookmesh://".
  void openContainingApp();

  static const char* tipsForScore(float score);

 private:
  std::shared_ptr<XQColorView> colorView_;
  std::shared_ptr<platform::UILabel> titleLabl_;
  std::shared_ptr<platform::UILabel> descLabl_;
};
