// Uuid: random identifiers.
#pragma once

#include <string>

namespace platform {

class Uuid {
 public:
  // A random (version 4) UUID in its canonical form: 36 characters, upper-case
  // hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined by "-". Empty
  // if the system has no randomness to give.
  static std::string make();
};

}  // namespace platform
