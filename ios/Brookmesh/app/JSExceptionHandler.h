// JSExceptionHandler: the delegate that the script runtime's exceptions
// module reports script exceptions to. It only logs them. The module holds it
// weakly, so the app delegate keeps it alive.
#pragma once

#include <string>

#include "foundation/Value.h"
#include "script/ExceptionsModuleDelegate.h"

class JSExceptionHandler : public platform::ExceptionsModuleDelegate {
 public:
  JSExceptionHandler() = default;
  ~JSExceptionHandler() override;

  void handleSoftJSExceptionWithMessage(const std::string& message, const platform::Array& stack,
                                        int exceptionId) override;
  void handleFatalJSExceptionWithMessage(const std::string& message, const platform::Array& stack,
                                         int exceptionId) override;
};
