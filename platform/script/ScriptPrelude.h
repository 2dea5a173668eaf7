// ScriptPrelude: the script that every fresh context runs before the bundle.
// It is a function of two arguments, the native functions and the global
// object; it defines Bridge, console, setTimeout and clearTimeout, and
// returns the hooks through which native code reaches the script layer
// (defineModules, invokeCallback, releaseCallback, emit, fireTimer,
// runApplication).
#pragma once

namespace platform {

class ScriptPrelude {
 public:
  static const char* source();
};

}  // namespace platform
