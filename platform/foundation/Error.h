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
  // The whole error as the system's log shows one: domain, code and text.
  std::string fullDescription() const {
    return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + description + "\"";
  }
};

}  // namespace platform
