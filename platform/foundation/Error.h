// Error: a failure travelling as a value, like the platform's error object.
#pragma once

#include <string>

#include "Value.h"

namespace platform {

struct Error {
  std::string domain;
  int code = 0;
  std::string description;  // what a log line shows
  Dictionary userInfo;

  std::string localizedDescription() const { return description; }
};

}  // namespace platform
