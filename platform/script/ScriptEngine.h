// ScriptEngine: one JavaScriptCore context with the prelude installed. It
// lives on the JavaScript thread of its session, and every call into it is
// made there. An error that bundle code throws and does not catch (while the
// bundle is evaluated, or in a callback, listener, timer or application entry)
// goes to the session as a fatal exception. The script's Date reads the
// process's Clock, and its local time is libc's (ScriptTimeZone).
//
// Timers and other work that the engine queues on its thread belong to it:
// they hold the engine only weakly, so once it is gone (a reload, the end of
// the bridge) they are dropped unrun.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Value.h"

namespace platform {

class BridgeSession;
class Timer;

class ScriptEngine {
 public:
  explicit ScriptEngine(BridgeSession& session);
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // Defines Bridge.modules and Bridge.constants from the JSON text
  // {name: {"methods": [script names], "constants": {...}}}.
  void defineModules(const std::string& definitionsJson);
  // False when the source threw (reported as fatal).
  bool evaluateBundle(const std::string& source, const std::string& sourceURL);
  // The value of `source` as a JSON value (null for undefined); nullopt when
  // it threw or has no JSON form. A throw here is logged, not reported.
  std::optional<Value> evaluate(const std::string& source);

  void invokeCallback(int callbackId, const std::string& argumentsJson);
  void releaseCallback(int callbackId);
  void emitEvent(const std::string& name, const std::string& bodyJson);
  // False when no application is registered under `name`.
  bool runApplication(const std::string& name, const std::string& parametersJson);

 private:
  static ScriptEngine& current();
  static JSValueRef callModule(JSContextRef context, JSObjectRef function, JSObjectRef thisObject,
                               size_t argumentCount, const JSValueRef arguments[], JSValueRef* exception);
  static JSValueRef refuseCall(JSContextRef context, JSObjectRef function, JSObjectRef thisObject,
                               size_t argumentCount, const JSValueRef arguments[], JSValueRef* exception);
  static JSValueRef log(JSContextRef context, JSObjectRef function, JSObjectRef thisObject,
                        size_t argumentCount, const JSValueRef arguments[], JSValueRef* exception);
  static JSValueRef reportSoftException(JSContextRef context, JSObjectRef function, JSObjectRef thisObject,
                                        size_t argumentCount, const JSValueRef arguments[],
                                        JSValueRef* exception);
  static JSValueRef setTimer(JSContextRef context, JSObjectRef function, JSObjectRef thisObject,
                             size_t argumentCount, const JSValueRef arguments[], JSValueRef* exception);
  static JSValueRef clearTimer(JSContextRef context, JSObjectRef function, JSObjectRef thisObject,
                               size_t argumentCount, const JSValueRef arguments[], JSValueRef* exception);
  static JSValueRef now(JSContextRef context, JSObjectRef function, JSObjectRef thisObject, size_t argumentCount,
                        const JSValueRef arguments[], JSValueRef* exception);

  JSObjectRef makeNativeFunctions();
  void installPrelude();
  // Calls hook `name` with the arguments; the result, or nullptr after an
  // uncaught error (reported as fatal).
  JSValueRef callHook(const char* name, std::initializer_list<JSValueRef> arguments);
  void reportFatal(JSValueRef exception);
  std::string stringOf(JSValueRef value) const;
  JSValueRef makeString(const std::string& text) const;
  void fireTimer(int timerId);
  // A block that fires the timer while this engine lives, and does nothing after.
  std::function<void()> timerFiring(int timerId) const;

  BridgeSession& session_;
  JSGlobalContextRef context_ = nullptr;
  JSObjectRef hooks_ = nullptr;
  std::map<int, std::shared_ptr<Timer>> timers_;
  // Held only by the engine; queued work keeps a weak reference to test
  // whether the engine still lives.
  std::shared_ptr<ScriptEngine*> lifetime_;
};

}  // namespace platform
