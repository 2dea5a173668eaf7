// ExceptionsModuleDelegate: told of script exceptions by the exceptions
// module, on that module's queue. The module holds its delegate weakly: the
// app keeps it alive.
#pragma once

#include <string>

#include "foundation/Value.h"

namespace platform {

class ExceptionsModuleDelegate {
 public:
  virtual ~ExceptionsModuleDelegate() = default;

  // `stack` is an array of frames as StackTrace makes them.
  virtual void handleSoftJSExceptionWithMessage(const std::string& message, const Array& stack,
                                                int exceptionId) = 0;
  virtual void handleFatalJSExceptionWithMessage(const std::string& message, const Array& stack,
                                                 int exceptionId) = 0;
  // Optional: a report whose message the script layer changed later.
  virtual void updateJSExceptionWithMessage(const std::string& message, const Array& stack, int exceptionId) {
    (void)message;
    (void)stack;
    (void)exceptionId;
  }
};

}  // namespace platform
