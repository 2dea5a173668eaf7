/*
 * Holds one exported method's signature, the script name taken from it and its invoker; invoke
 * goes straight to the invoker. Arguments reads values and callbacks by position, with null and
 * do-nothing defaults past the end.
 */
#include "ExportedMethod.h"

#include "foundation/Log.h"

namespace platform {

namespace {

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

const Value& nullValue() {
  // Static, so the reference returned for an index past the end stays valid after the call.
  static const Value null;
  return null;
}

}  // namespace

const Value& ExportedMethod::Arguments::value(size_t index) const {
  return index < values.size() ? values[index] : nullValue();
}

// A script function stands as null among the values, so anything else there
// was not a function.
Callback ExportedMethod::Arguments::callback(size_t index) const {
  // Logs the value but still returns the callback at that position, or a do-nothing one past the
  // end of callbacks.
  if (!value(index).isNull()) {
    Log::format("Script argument conversion error: %s cannot be converted to a callback",
                value(index).description(Log::kLineLimit).c_str());
  }
  return index < callbacks.size() ? callbacks[index] : Callback();
}

ExportedMethod::ExportedMethod(std::string signature, size_t parameterCount, Invoker invoker)
    : signature_(std::move(signature)),
      scriptName_(scriptNameOf(signature_)),
      parameterCount_(parameterCount),
      invoker_(std::move(invoker)) {}

std::string ExportedMethod::scriptNameOf(const std::string& signature) {
  // Example: "setFlowScore:(float)score" has its colon at 12 and gives "setFlowScore"; "update"
  // has none, so find gives npos and substr takes the whole text.
  return trimmed(signature.substr(0, signature.find(':')));
}

size_t ExportedMethod::signatureArgumentCount(const std::string& signature) {
  size_t count = 0;
  // Example: "a:(int)x b:(int)y" counts 2; a bare name counts 0.
  for (char c : signature) count += c == ':';
  return count;
}

void ExportedMethod::invoke(BridgeModule& module, const Arguments& arguments) const {
  invoker_(module, arguments);
}

}  // namespace platform
