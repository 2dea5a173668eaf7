// UIScreen: the phone's screen, 375 x 667 points at 2 pixels a point.
#pragma once

#include "CGGeometry.h"

namespace platform {

class UIScreen {
 public:
  static UIScreen& mainScreen();

  CGRect bounds() const { return CGRectMake(0, 0, 375, 667); }
  double scale() const { return 2; }
};

}  // namespace platform
