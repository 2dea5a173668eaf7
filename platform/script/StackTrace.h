// StackTrace: the frames of a JavaScriptCore stack text, one line a frame in
// the form "function@file:line:column" ("@file:..." for anonymous code,
// "function@[native code]" for built-ins).
#pragma once

#include <string>

#include "foundation/Value.h"

namespace platform {

class StackTrace {
 public:
  // An array of {"methodName", "file", "lineNumber", "column"} dictionaries;
  // a frame without a position has only "methodName" and "file".
  static Array parse(const std::string& stack);
};

}  // namespace platform
