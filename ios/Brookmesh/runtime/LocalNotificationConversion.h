// The runtime's argument conversion for a local notification: an exported
// method that declares a std::shared_ptr<UILocalNotification> parameter gets
// a new notification made from the script value, a dictionary with
//
//   "fireDate"     a date as the runtime converts dates (milliseconds since
//                  1970, or "yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ"); missing or
//                  unreadable: now
//   "alertBody", "alertAction", "category"   texts
//   "soundName"    a text; missing: the default sound
//   "userInfo"     a dictionary
//
// A value that is not a dictionary makes a notification with only the
// defaults.
#pragma once

#include <memory>

#include "script/ArgumentConversion.h"
#include "uikit/UILocalNotification.h"

namespace platform {

template <>
struct ArgumentConversion<std::shared_ptr<UILocalNotification>> {
  static std::shared_ptr<UILocalNotification> convert(const Value& value);
};

}  // namespace platform
