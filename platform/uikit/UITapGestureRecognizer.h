// UITapGestureRecognizer: recognises a single tap on its view.
#pragma once

#include "UIGestureRecognizer.h"

namespace platform {

class UITapGestureRecognizer : public UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  bool recognizesTap() const override { return true; }
};

}  // namespace platform
