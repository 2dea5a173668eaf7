// ScriptJson: how native values cross to the script layer. Callback arguments,
// event bodies and exported constants travel as JSON text: texts, finite
// numbers, truth values, null, arrays and dictionaries. A date becomes its
// seconds since 1970; bytes and numbers that are not finite have no form.
#pragma once

#include <optional>
#include <string>

#include "foundation/Value.h"

namespace platform {

class ScriptJson {
 public:
  // The JSON text of `value`, or nullopt when it holds bytes or a number
  // that is not finite.
  static std::optional<std::string> encode(const Value& value);

  // A copy in which every value the script layer cannot take (dates, bytes,
  // numbers that are not finite) is null. For native code that must hand on
  // values of unknown origin.
  static Value jsonSafe(const Value& value);
};

}  // namespace platform
