// InterfaceReply: the interface server's answer. A call counts as answered
// when the body is a JSON object with a member "data", whatever its value.
#pragma once

#include <optional>

#include "foundation/Error.h"
#include "foundation/Value.h"

class InterfaceReply {
 public:
  static InterfaceReply parse(const platform::Bytes& body);

  // The body parsed as JSON, or nullopt when it is not JSON (see parseError).
  const std::optional<platform::Value>& json() const { return json_; }
  const platform::Error& parseError() const { return parseError_; }
  bool isAnswered() const;
  // The "data" member (null when absent).
  const platform::Value& data() const;

 private:
  std::optional<platform::Value> json_;
  platform::Error parseError_;
};
