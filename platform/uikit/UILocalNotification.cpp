#include "UILocalNotification.h"

namespace platform {

std::string UILocalNotification::description() const {
  Dictionary fields;
  if (fireDate) fields["fireDate"] = fireDate->format("yyyy-MM-dd HH:mm:ss");
  if (alertBody) fields["alertBody"] = *alertBody;
  if (alertAction) fields["alertAction"] = *alertAction;
  if (soundName) fields["soundName"] = *soundName;
  if (userInfo) fields["userInfo"] = *userInfo;
  if (category) fields["category"] = *category;
  return Value(fields).description();
}

}  // namespace platform
