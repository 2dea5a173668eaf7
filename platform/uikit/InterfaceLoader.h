// InterfaceLoader: the interface files of this system, built in code and
// found by name. A builder makes an interface's views, connects outlets and
// actions to the owner, and gives the owner its view. View classes can be
// registered by name so that an interface can make them by class name.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "InterfaceBuilder.h"
#include "NSCoder.h"
#include "UIView.h"
#include "UIViewController.h"

namespace platform {

class InterfaceLoader {
 public:
  using Builder = std::function<void(InterfaceBuilder&)>;
  using ViewFactory = std::function<std::shared_ptr<UIView>(const NSCoder&)>;

  // Registers (or replaces) the interface `name`.
  static void registerInterface(const std::string& name, Builder builder);
  static bool hasInterface(const std::string& name);

  // Loads the interface `name` for `owner` (nullptr: the interface makes its
  // own controller), then wakes every object made. Returns the owner, or
  // nullptr with a log line when no such interface is registered or it made
  // no controller.
  static std::shared_ptr<UIViewController> load(const std::string& name,
                                                std::shared_ptr<UIViewController> owner = nullptr);
  template <class T>
  static std::shared_ptr<T> load(const std::string& name, std::shared_ptr<UIViewController> owner = nullptr) {
    return std::dynamic_pointer_cast<T>(load(name, std::move(owner)));
  }

  static void registerViewClass(const std::string& className, ViewFactory factory);
  template <class T>
  static void registerViewClass(const std::string& className) {
    registerViewClass(className, [](const NSCoder& coder) -> std::shared_ptr<UIView> {
      if constexpr (std::is_constructible_v<T, const NSCoder&>) {
        return std::make_shared<T>(coder);
      } else {
        return std::make_shared<T>(coder.frame);
      }
    });
  }
  // A view of the registered class, or nullptr when none is registered.
  static std::shared_ptr<UIView> makeView(const std::string& className, const NSCoder& coder);
};

}  // namespace platform
