/*
 * Copies of a Callback share one State through a shared pointer. The first call marks the State
 * called and runs the handler. The State's destructor runs when the last copy goes, and it runs
 * onUncalled only if no call came.
 */
#include "Callback.h"

#include <atomic>

#include "foundation/Log.h"

namespace platform {

struct Callback::State {
  Handler handler;
  std::function<void()> onUncalled;
  std::string name;
  std::atomic<bool> called{false};

  ~State() {
    if (!called && onUncalled) onUncalled();
  }
};

Callback::Callback() : state_(std::make_shared<State>()) {}

Callback::Callback(Handler handler, std::function<void()> onUncalled, std::string name)
    : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  state_->onUncalled = std::move(onUncalled);
  state_->name = std::move(name);
}

void Callback::operator()(const Array& response) const {
  // exchange checks and marks in one step, so of two racing calls only one runs the handler; a
  // call with no handler still counts as the call.
  if (state_->called.exchange(true)) {
    Log::format("Callback %s called more than once; the call is ignored",
                state_->name.empty() ? "(unnamed)" : state_->name.c_str());
    return;
  }
  if (state_->handler) state_->handler(response);
}

bool Callback::wasCalled() const { return state_->called; }

}  // namespace platform
