// WidgetHost: what the notification centre does with the today widget: loads
// its interface into a window of the widget's size, gives the controller an
// extension context, and shows and hides it. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "TodayViewController.h"
#include "uikit/UIWindow.h"

class WidgetHost {
 public:
  // Loads the widget; loaded() is false when its interface cannot be made.
  WidgetHost();

  bool loaded() const { return controller_ != nullptr; }
  const std::shared_ptr<TodayViewController>& controller() const { return controller_; }
  const std::shared_ptr<platform::UIWindow>& window() const { return window_; }

  // Brings the widget on screen (it appears) or takes it off (it
  // disappears); a call that changes nothing does nothing.
  void appear();
  void disappear();

  // The badge's text and the tip, as one line: "73 您的流量使用比较健康，但有些风险".
  std::string summaryLine() const;
  // Renders the widget as it is on screen to a PNG file at the screen's
  // scale; on failure `error`, when given, says why.
  bool snapshot(const std::string& path, std::string* error = nullptr) const;
  // Performs the widget's open-app action.
  void openApp();

 private:
  std::shared_ptr<TodayViewController> controller_;
  std::shared_ptr<platform::UIWindow> window_;
};
