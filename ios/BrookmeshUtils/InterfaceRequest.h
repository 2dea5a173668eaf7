// InterfaceRequest: the envelope of every call to the interface server, one
// JSON object POSTed to "/interface.php" of the server named by the setting
// "interfaceServer":
//   {"version":"1.0","caller":"zub","callee":"zub","password":<setting>,
//    "eventId":"100","timestamp":"2853121922",
//    "interface":{"interfaceName":<name>,"para":{...}}}
#pragma once

#include <optional>
#include <string>

#include "foundation/URLRequest.h"
#include "foundation/Value.h"

class InterfaceRequest {
 public:
  InterfaceRequest(std::string interfaceName, platform::Dictionary para);

  // The envelope object.
  platform::Value envelope() const;
  // The compact JSON text of the envelope.
  std::string body() const;

  // The address of the server's "/interface.php", or nullopt when the
  // configured server gives no usable URL.
  static std::optional<std::string> endpoint();

  // POST to `url` with "Content-Type" then "Accept" "application/json", the
  // reload-ignoring-cache policy and the given timeout (60 s in production);
  // no redirect is followed, and the answer and stall limits of
  // TransferLimits apply.
  platform::URLRequest urlRequest(const std::string& url, double timeoutSeconds = 60) const;

 private:
  std::string interfaceName_;
  platform::Dictionary para_;
};
