// UIUserNotificationSettings: the kinds of notification the user lets the app
// show. The bits are the platform's: badge 1, sound 2, alert 4.
#pragma once

#include "foundation/Value.h"

namespace platform {

enum UIUserNotificationType : unsigned {
  UIUserNotificationTypeNone = 0,
  UIUserNotificationTypeBadge = 1 << 0,
  UIUserNotificationTypeSound = 1 << 1,
  UIUserNotificationTypeAlert = 1 << 2,
};

struct UIUserNotificationSettings {
  unsigned types = UIUserNotificationTypeNone;
  Value categories;  // null: none

  static UIUserNotificationSettings settingsForTypes(unsigned types, Value categories = Value()) {
    return UIUserNotificationSettings{types, std::move(categories)};
  }
};

}  // namespace platform
