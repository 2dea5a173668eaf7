// UILocalNotification: a notification the app schedules for itself. The
// application object keeps the scheduled ones (see UIApplication); on Linux
// nothing shows them, so presenting one is a log line.
#pragma once

#include <optional>
#include <string>

#include "foundation/Date.h"
#include "foundation/Value.h"

namespace platform {

// The sound name that stands for the system's default sound.
inline constexpr const char* UILocalNotificationDefaultSoundName = "UILocalNotificationDefaultSoundName";

class UILocalNotification {
 public:
  std::optional<Date> fireDate;
  std::optional<std::string> alertBody;
  std::optional<std::string> alertAction;
  std::optional<std::string> soundName;
  std::optional<Dictionary> userInfo;
  std::optional<std::string> category;

  // A readable rendering for log lines.
  std::string description() const;
};

}  // namespace platform
