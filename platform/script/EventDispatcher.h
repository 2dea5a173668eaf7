// EventDispatcher: sends app events and device events to the script layer,
// where listeners added with Bridge.addListener(name, fn) receive the body as
// their one argument. Sending returns at once; delivery happens on the
// JavaScript thread. An event is dropped when the bridge is invalid or
// between loads, and when its body has no JSON form (logged).
#pragma once

#include <string>

#include "foundation/Value.h"

namespace platform {

class Bridge;

class EventDispatcher {
 public:
  explicit EventDispatcher(Bridge& bridge) : bridge_(bridge) {}
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  // `body` is null or a dictionary.
  void sendAppEvent(const std::string& name, const Value& body = Value());
  void sendDeviceEvent(const std::string& name, const Value& body = Value());

 private:
  Bridge& bridge_;
};

}  // namespace platform
