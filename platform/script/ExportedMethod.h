// ExportedMethod: one method that a module exports to the script layer. It is
// declared with its signature text, the selector's parts each followed by the
// argument's type and name ("setFlowScore:(float)score"), or a bare name
// ("update") for a method without arguments. The script name is that text up
// to its first colon, blanks trimmed, or the whole text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Callback.h"
#include "foundation/Value.h"

namespace platform {

class BridgeModule;

class ExportedMethod {
 public:
  // The arguments of one call: the script values, and for each position the
  // callback made from a script function there (a do-nothing one elsewhere).
  struct Arguments {
    Array values;
    std::vector<Callback> callbacks;

    // Null past the end: a missing argument counts as null.
    const Value& value(size_t index) const;
    Callback callback(size_t index) const;
  };
  using Invoker = std::function<void(BridgeModule& module, const Arguments& arguments)>;

  ExportedMethod(std::string signature, size_t parameterCount, Invoker invoker);

  static std::string scriptNameOf(const std::string& signature);
  // The number of arguments the signature names (its colons).
  static size_t signatureArgumentCount(const std::string& signature);

  const std::string& signature() const { return signature_; }
  const std::string& scriptName() const { return scriptName_; }
  size_t parameterCount() const { return parameterCount_; }

  // Converts the arguments to the declared types and runs the method on
  // `module`, on the calling thread.
  void invoke(BridgeModule& module, const Arguments& arguments) const;

 private:
  std::string signature_;
  std::string scriptName_;
  size_t parameterCount_;
  Invoker invoker_;
};

}  // namespace platform
