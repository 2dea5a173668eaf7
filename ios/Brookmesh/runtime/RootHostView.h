// RootHostView: the view that shows a script application in a window. The
// runtime's root view is a plain object; this view owns it for as long as
// the view is in use, as the root view of the platform would be.
#pragma once

#include <memory>

#include "script/RootView.h"
#include "uikit/UIView.h"

class RootHostView : public platform::UIView {
 public:
  RootHostView(const platform::CGRect& frame, std::shared_ptr<platform::RootView> rootView)
      : platform::UIView(frame), rootView_(std::move(rootView)) {}

  const std::shared_ptr<platform::RootView>& rootView() const { return rootView_; }

 private:
  std::shared_ptr<platform::RootView> rootView_;
};
