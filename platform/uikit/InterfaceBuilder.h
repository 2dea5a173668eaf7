// InterfaceBuilder: what an interface's builder works with while it makes the
// interface's objects. Objects made through make() (or makeView by class
// name) count as loaded from the interface: views are initialised from an
// NSCoder holding their frame when they have such a constructor, and every
// one gets awakeFromNib, in the order made, after the builder has connected
// them all.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "NSCoder.h"
#include "UIView.h"
#include "UIViewController.h"

namespace platform {

class InterfaceBuilder {
 public:
  explicit InterfaceBuilder(std::shared_ptr<UIViewController> owner) : owner_(std::move(owner)) {}

  // The controller the interface is loaded for (its outlets and actions are
  // connected to it). An interface loaded without one makes its own
  // controller and names it with setOwner.
  const std::shared_ptr<UIViewController>& owner() const { return owner_; }
  void setOwner(std::shared_ptr<UIViewController> owner) { owner_ = std::move(owner); }

  // A view of class T with `frame`.
  template <class T>
  std::shared_ptr<T> make(const CGRect& frame) {
    static_assert(std::is_base_of_v<UIView, T>);
    std::shared_ptr<T> view;
    if constexpr (std::is_constructible_v<T, const NSCoder&>) {
      view = std::make_shared<T>(NSCoder{frame});
    } else {
      view = std::make_shared<T>(frame);
    }
    views_.push_back(view);
    return view;
  }
  // A controller of class T.
  template <class T, class... Args>
  std::shared_ptr<T> makeController(Args&&... args) {
    static_assert(std::is_base_of_v<UIViewController, T>);
    auto controller = std::make_shared<T>(std::forward<Args>(args)...);
    controllers_.push_back(controller);
    return controller;
  }
  // A view of the class registered under `className` (see
  // InterfaceLoader::registerViewClass), or nullptr with a log line.
  std::shared_ptr<UIView> makeView(const std::string& className, const CGRect& frame);

  // Calls awakeFromNib on everything made, in the order made.
  void awakeAll();

 private:
  std::shared_ptr<UIViewController> owner_;
  std::vector<std::shared_ptr<UIView>> views_;
  std::vector<std::shared_ptr<UIViewController>> controllers_;
};

}  // namespace platform
