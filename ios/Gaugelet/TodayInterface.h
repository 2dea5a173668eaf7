// TodayInterface: the widget's interface file, built in code. It makes the
// TodayViewController with its badge, title and tip, and a tap anywhere on
// the widget that opens the app.
#pragma once

#include "uikit/CGGeometry.h"

class TodayInterface {
 public:
  static constexpr const char* kName = "MainInterface";
  // The widget's area: the screen's width, 120 points high.
  static platform::CGRect widgetFrame();
  // The badge's frame inside the widget.
  static platform::CGRect badgeFrame();

  // Registers the interface under kName (again is harmless).
  static void registerInterface();
};
