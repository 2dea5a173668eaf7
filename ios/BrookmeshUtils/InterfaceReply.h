// InterfaceReply: the interface server's answer. A call counts as answered
// when the status is 2xx and the body is a JSON object with a member "data",
// whatever its value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "foundation/URLRequest.h"
#include "foundation/Value.h"

class InterfaceReply {
 public:
  static InterfaceReply parse(const platform::Bytes& body);

  // Why an answer with this response is a failed request whatever its body
  // ("HTTP status 500", or a redirect that is not followed); nullopt for a
  // 2xx status.
  static std::optional<std::string> statusFailure(const std::optional<platform::HTTPURLResponse>& response);

  // The body parsed as JSON, or nullopt when it is not JSON (see parseError).
  const std::optional<platform::Value>& json() const { return json_; }
  const platform::Error& parseError() const { return parseError_; }
  bool isAnswered() const;
  // The "data" member (null when absent).
  const platform::Value& data() const;
  // The parsed answer for a log line: whole when it is short, else its
  // first bytes and the size of the body.
  std::string summary() const;

 private:
  std::optional<platform::Value> json_;
  platform::Error parseError_;
  size_t bodySize_ = 0;
};
