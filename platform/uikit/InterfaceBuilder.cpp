/*
 * Makes views by registered class name through InterfaceLoader, keeping each one for waking. All
 * controllers are woken before any view.
 */
#include "InterfaceBuilder.h"

#include "InterfaceLoader.h"
#include "foundation/Log.h"

namespace platform {

std::shared_ptr<UIView> InterfaceBuilder::makeView(const std::string& className, const CGRect& frame) {
  std::shared_ptr<UIView> view = InterfaceLoader::makeView(className, NSCoder{frame});
  if (!view) {
    Log::format("Unknown class %s in interface file.", className.c_str());
    return nullptr;
  }
  // Only views that were made are kept to be woken later.
  views_.push_back(view);
  return view;
}

void InterfaceBuilder::awakeAll() {
  for (const auto& controller : controllers_) controller->awakeFromNib();
  for (const auto& view : views_) view->awakeFromNib();
}

}  // namespace platform
