// UITabBar: the bar of tabs along the bottom of a tab bar controller's view.
// Here it is a plain view: its items are not drawn, and whether it shows is
// its hidden flag.
#pragma once

#include "UIView.h"

namespace platform {

class UITabBar : public UIView {
 public:
  static constexpr double kHeight = 49;

  using UIView::UIView;
};

}  // namespace platform
