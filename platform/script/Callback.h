// Callback: the block a script-layer function becomes when an exported
// method declares a callback. It takes one array, whose items reach the
// script function as its arguments. It is called at most once: copies share
// that state, and a second call is ignored with a log line. Calling it
// returns at once, from any thread. A default-made callback does nothing; the
// runtime passes one for a null or missing script argument.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/Value.h"

namespace platform {

class Callback {
 public:
  using Handler = std::function<void(const Array& response)>;

  // Does nothing when called.
  Callback();
  // Calls `handler` on the first call. `onUncalled` runs when the last copy
  // goes without the callback having been called (the runtime frees the
  // script function then). `name` identifies the callback in log lines.
  explicit Callback(Handler handler, std::function<void()> onUncalled = nullptr, std::string name = "");

  void operator()(const Array& response) const;
  bool wasCalled() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
