/*
 * Builds a new local notification from a script value, filling each field from its dictionary
 * entry or a default. A value that is neither null nor a dictionary is logged and read as an empty
 * dictionary.
 */
#include "LocalNotificationConversion.h"

#include "foundation/Log.h"

namespace platform {

namespace {

// Null gives nullopt, so the field stays unset; other values go through the runtime's text
// conversion.
std::optional<std::string> textOf(const Value& value) {
  if (value.isNull()) return std::nullopt;
  return ArgumentConversion<std::string>::convert(value);
}

}  // namespace

std::shared_ptr<UILocalNotification> ArgumentConversion<std::shared_ptr<UILocalNotification>>::convert(
    const Value& value) {
  // Null passes silently; only other non-dictionary values are logged, with the description cut to
  // the log's line limit.
  if (!value.isNull() && !value.isDictionary()) {
    Log::format("Local notification from %s: not a dictionary; the defaults are used",
                value.description(Log::kLineLimit).c_str());
  }
  const Value details = value.isDictionary() ? value : Value(Dictionary());
  auto notification = std::make_shared<UILocalNotification>();
  notification->fireDate = ArgumentConversion<std::optional<Date>>::convert(details["fireDate"]).value_or(Date::now());
  notification->alertBody = textOf(details["alertBody"]);
  notification->alertAction = textOf(details["alertAction"]);
  // A missing or null sound falls back to the default sound name.
  notification->soundName = textOf(details["soundName"]).value_or(UILocalNotificationDefaultSoundName);
  if (details["userInfo"].isDictionary()) notification->userInfo = details["userInfo"].dictionary();
  notification->category = textOf(details["category"]);
  return notification;
}

}  // namespace platform
