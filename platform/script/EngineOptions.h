// EngineOptions: the options of the JavaScript engine that the script layer
// relies on, set once, before the process's first virtual machine (the
// engine reads them when it starts and ignores later changes).
#pragma once

namespace platform {

class EngineOptions {
 public:
  // Safe from any thread and to call again; call it before a context group
  // or context is made.
  static void apply();
};

}  // namespace platform
