#include "UILocalNotification.h"

#include "foundation/Log.h"

namespace platform {

std::string UILocalNotification::description() const {
  Dictionary fields;
  if (fireDate) fields["fireDate"] = fireDate->format("yyyy-MM-dd HH:mm:ss");
  if (alertBody) fields["alertBody"] = *alertBody;
  if (alertAction) fields["alertAction"] = *alertAction;
  if (soundName) fields["soundName"] = *soundName;
  if (userInfo) fields["userInfo"] = *userInfo;
  if (category) fields["category"] = *category;
  // Described no further than a log line holds, however deep userInfo is.
  return Value(fields).description(Log::kLineLimit);
}

}  // namespace platform
