// Hex: bytes written as hexadecimal text, two digits per byte in byte order.
#pragma once

#include <string>

#include "foundation/Value.h"

namespace platform {

class Hex {
 public:
  static std::string lower(const Bytes& bytes);
  static std::string upper(const Bytes& bytes);
};

}  // namespace platform
