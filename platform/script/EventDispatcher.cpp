#include "EventDispatcher.h"

#include "Bridge.h"

namespace platform {

// Both kinds reach the same listeners; the script layer tells them apart only
// by name.
void EventDispatcher::sendAppEvent(const std::string& name, const Value& body) {
  bridge_.emitEvent(name, body);
}

void EventDispatcher::sendDeviceEvent(const std::string& name, const Value& body) {
  bridge_.emitEvent(name, body);
}

}  // namespace platform
