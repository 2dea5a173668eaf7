// ScriptJson: how values cross between native code and the script layer.
// Callback arguments, event bodies and exported constants travel as JSON
// text: texts, finite numbers, truth values, null, arrays and dictionaries. A
// date becomes its seconds since 1970; bytes and numbers that are not finite
// have no form. Script values come back the same way, as JSON.stringify
// writes them.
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

  // The value of a JSON text that JSON.stringify wrote. A lone surrogate,
  // which it writes as an escape, becomes U+FFFD. Nullopt, with the reason,
  // for a text that does not read (nested deeper than the reader takes).
  static std::optional<Value> decode(const std::string& text, std::string* reason);
};

}  // namespace platform
