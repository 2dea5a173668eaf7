#include "ScriptEngine.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "BridgeSession.h"
#include "ScriptJson.h"
#include "ScriptPrelude.h"
#include "ScriptTimeZone.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

namespace platform {

namespace {

// The engine of the calling JavaScript thread. Native functions find their
// engine here: each JavaScript thread holds exactly one context at a time.
thread_local ScriptEngine* currentEngine = nullptr;

// Owns one JSStringRef.
class ScopedString {
 public:
  explicit ScopedString(const std::string& text) : string_(JSStringCreateWithUTF8CString(text.c_str())) {}
  explicit ScopedString(JSStringRef adopted) : string_(adopted) {}
  ~ScopedString() {
    if (string_) JSStringRelease(string_);
  }
  ScopedString(const ScopedString&) = delete;
  ScopedString& operator=(const ScopedString&) = delete;

  JSStringRef get() const { return string_; }
  std::string utf8() const {
    if (!string_) return "";
    std::vector<char> buffer(JSStringGetMaximumUTF8CStringSize(string_));
    size_t written = JSStringGetUTF8CString(string_, buffer.data(), buffer.size());
    return std::string(buffer.data(), written > 0 ? written - 1 : 0);
  }

 private:
  JSStringRef string_;
};

std::string argumentText(JSContextRef context, size_t count, const JSValueRef arguments[], size_t index) {
  if (index >= count) return "";
  return ScopedString(JSValueToStringCopy(context, arguments[index], nullptr)).utf8();
}

double argumentNumber(JSContextRef context, size_t count, const JSValueRef arguments[], size_t index) {
  if (index >= count) return 0;
  double number = JSValueToNumber(context, arguments[index], nullptr);
  return std::isfinite(number) ? number : 0;
}

// The texts of the array `list` (the prelude's own array of argument texts).
std::vector<std::string> textsOf(JSContextRef context, JSValueRef list) {
  std::vector<std::string> texts;
  JSObjectRef array = list && JSValueIsArray(context, list) ? JSValueToObject(context, list, nullptr) : nullptr;
  if (!array) return texts;
  JSValueRef length = JSObjectGetProperty(context, array, ScopedString("length").get(), nullptr);
  const double count = length ? JSValueToNumber(context, length, nullptr) : 0;
  for (unsigned i = 0; std::isfinite(count) && i < count; ++i) {
    JSValueRef item = JSObjectGetPropertyAtIndex(context, array, i, nullptr);
    texts.push_back(item ? ScopedString(JSValueToStringCopy(context, item, nullptr)).utf8() : "");
  }
  return texts;
}

// One line for a call that does not reach its method; `place` counts from 1.
void logRefusal(const std::string& moduleName, const std::string& methodName, size_t place,
                const std::string& reason) {
  Log::format("Script call of %s.%s refused: argument %zu cannot cross to native code (%s)", moduleName.c_str(),
              methodName.c_str(), place, reason.c_str());
}

void setProperty(JSContextRef context, JSObjectRef object, const char* name, JSValueRef value) {
  JSObjectSetProperty(context, object, ScopedString(name).get(), value, kJSPropertyAttributeNone, nullptr);
}

}  // namespace

ScriptEngine::ScriptEngine(BridgeSession& session)
    : session_(session), lifetime_(std::make_shared<ScriptEngine*>(this)) {
  currentEngine = this;
  context_ = JSGlobalContextCreate(nullptr);
  ScriptTimeZone::engineStarted(context_);
  installPrelude();
}

ScriptEngine::~ScriptEngine() {
  lifetime_.reset();
  for (auto& [id, timer] : timers_) timer->invalidate();
  timers_.clear();
  if (hooks_) JSValueUnprotect(context_, hooks_);
  JSGlobalContextRelease(context_);
  if (currentEngine == this) currentEngine = nullptr;
}

ScriptEngine& ScriptEngine::current() { return *currentEngine; }

JSObjectRef ScriptEngine::makeNativeFunctions() {
  JSObjectRef native = JSObjectMake(context_, nullptr, nullptr);
  auto add = [&](const char* name, JSObjectCallAsFunctionCallback function) {
    setProperty(context_, native, name,
                JSObjectMakeFunctionWithCallback(context_, ScopedString(name).get(), function));
  };
  add("callModule", &ScriptEngine::callModule);
  add("refuseCall", &ScriptEngine::refuseCall);
  add("log", &ScriptEngine::log);
  add("reportSoftException", &ScriptEngine::reportSoftException);
  add("setTimer", &ScriptEngine::setTimer);
  add("clearTimer", &ScriptEngine::clearTimer);
  add("now", &ScriptEngine::now);
  return native;
}

void ScriptEngine::installPrelude() {
  JSValueRef exception = nullptr;
  JSValueRef function = JSEvaluateScript(context_, ScopedString(ScriptPrelude::source()).get(), nullptr,
                                         ScopedString("prelude.js").get(), 1, &exception);
  JSObjectRef functionObject = function ? JSValueToObject(context_, function, &exception) : nullptr;
  JSValueRef arguments[] = {makeNativeFunctions(), JSContextGetGlobalObject(context_)};
  JSValueRef hooks =
      functionObject ? JSObjectCallAsFunction(context_, functionObject, nullptr, 2, arguments, &exception)
                     : nullptr;
  if (!hooks || exception) {
    Log::format("Script prelude failed: %s", exception ? stringOf(exception).c_str() : "no hooks");
    return;
  }
  hooks_ = JSValueToObject(context_, hooks, nullptr);
  JSValueProtect(context_, hooks_);
}

void ScriptEngine::defineModules(const std::string& definitionsJson) {
  callHook("defineModules", {makeString(definitionsJson)});
}

bool ScriptEngine::evaluateBundle(const std::string& source, const std::string& sourceURL) {
  ScriptTimeZone::follow();
  JSValueRef exception = nullptr;
  JSEvaluateScript(context_, ScopedString(source).get(), nullptr, ScopedString(sourceURL).get(), 1, &exception);
  if (exception) {
    reportFatal(exception);
    return false;
  }
  return true;
}

std::optional<Value> ScriptEngine::evaluate(const std::string& source) {
  ScriptTimeZone::follow();
  JSValueRef exception = nullptr;
  JSValueRef result = JSEvaluateScript(context_, ScopedString(source).get(), nullptr, nullptr, 1, &exception);
  if (exception) {
    Log::format("Script evaluation threw: %s", stringOf(exception).c_str());
    return std::nullopt;
  }
  JSStringRef json = JSValueCreateJSONString(context_, result, 0, &exception);
  if (exception) {
    if (json) JSStringRelease(json);
    Log::format("Script evaluation result has no JSON form: %s", stringOf(exception).c_str());
    return std::nullopt;
  }
  if (!json) return Value();  // undefined, or a function
  return Json::parse(ScopedString(json).utf8());
}

void ScriptEngine::invokeCallback(int callbackId, const std::string& argumentsJson) {
  callHook("invokeCallback", {JSValueMakeNumber(context_, callbackId), makeString(argumentsJson)});
}

void ScriptEngine::releaseCallback(int callbackId) {
  callHook("releaseCallback", {JSValueMakeNumber(context_, callbackId)});
}

void ScriptEngine::emitEvent(const std::string& name, const std::string& bodyJson) {
  callHook("emit", {makeString(name), makeString(bodyJson)});
}

bool ScriptEngine::runApplication(const std::string& name, const std::string& parametersJson) {
  JSValueRef found = callHook("runApplication", {makeString(name), makeString(parametersJson)});
  return found && JSValueToBoolean(context_, found);
}

JSValueRef ScriptEngine::callHook(const char* name, std::initializer_list<JSValueRef> arguments) {
  if (!hooks_) return nullptr;
  ScriptTimeZone::follow();
  JSValueRef exception = nullptr;
  JSValueRef hook = JSObjectGetProperty(context_, hooks_, ScopedString(name).get(), &exception);
  JSObjectRef function = hook ? JSValueToObject(context_, hook, &exception) : nullptr;
  if (!function) return nullptr;
  std::vector<JSValueRef> values(arguments);
  JSValueRef result = JSObjectCallAsFunction(context_, function, nullptr, values.size(), values.data(), &exception);
  if (exception) {
    reportFatal(exception);
    return nullptr;
  }
  return result;
}

void ScriptEngine::reportFatal(JSValueRef exception) {
  std::string message = stringOf(exception);
  std::string stack;
  if (JSValueIsObject(context_, exception)) {
    JSObjectRef error = JSValueToObject(context_, exception, nullptr);
    JSValueRef stackValue = JSObjectGetProperty(context_, error, ScopedString("stack").get(), nullptr);
    if (stackValue && !JSValueIsUndefined(context_, stackValue)) stack = stringOf(stackValue);
  }
  session_.reportException(true, message, stack);
}

std::string ScriptEngine::stringOf(JSValueRef value) const {
  JSValueRef exception = nullptr;
  JSStringRef text = JSValueToStringCopy(context_, value, &exception);
  if (!text) return "(a value that cannot be shown as text)";
  return ScopedString(text).utf8();
}

JSValueRef ScriptEngine::makeString(const std::string& text) const {
  return JSValueMakeString(context_, ScopedString(text).get());
}

std::function<void()> ScriptEngine::timerFiring(int timerId) const {
  std::weak_ptr<ScriptEngine*> engine = lifetime_;
  return [engine, timerId] {
    if (std::shared_ptr<ScriptEngine*> alive = engine.lock()) (*alive)->fireTimer(timerId);
  };
}

void ScriptEngine::fireTimer(int timerId) {
  timers_.erase(timerId);
  callHook("fireTimer", {JSValueMakeNumber(context_, timerId)});
}

// native.callModule(moduleName, methodName, argumentTexts, callbackIdsJson):
// true once the call is on its way; false when it is refused, and its
// callbacks are then the prelude's to drop.
JSValueRef ScriptEngine::callModule(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                    const JSValueRef arguments[], JSValueRef*) {
  std::string moduleName = argumentText(context, count, arguments, 0);
  std::string methodName = argumentText(context, count, arguments, 1);
  Array values;
  const std::vector<std::string> texts = textsOf(context, count > 2 ? arguments[2] : nullptr);
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string reason;
    std::optional<Value> value = ScriptJson::decode(texts[i], &reason);
    if (!value) {
      logRefusal(moduleName, methodName, i + 1, reason);
      return JSValueMakeBoolean(context, false);
    }
    values.push_back(std::move(*value));
  }
  std::optional<Value> ids = Json::parse(argumentText(context, count, arguments, 3));
  std::vector<int> callbackIds;
  if (ids) {
    for (const Value& id : ids->array()) callbackIds.push_back(static_cast<int>(id.intValue()));
  }
  current().session_.callModule(moduleName, methodName, values, callbackIds);
  return JSValueMakeBoolean(context, true);
}

// native.refuseCall(moduleName, methodName, place, reason): an argument that
// JSON.stringify could not write (cyclic, too deep for the engine's stack, a
// getter that throws).
JSValueRef ScriptEngine::refuseCall(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                    const JSValueRef arguments[], JSValueRef*) {
  logRefusal(argumentText(context, count, arguments, 0), argumentText(context, count, arguments, 1),
             static_cast<size_t>(argumentNumber(context, count, arguments, 2)), argumentText(context, count, arguments, 3));
  return JSValueMakeUndefined(context);
}

// native.log(level, text)
JSValueRef ScriptEngine::log(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                             const JSValueRef arguments[], JSValueRef*) {
  std::string level = argumentText(context, count, arguments, 0);
  std::string text = argumentText(context, count, arguments, 1);
  if (level == "log") {
    Log::write("[JS] " + text);
  } else {
    Log::write("[JS " + level + "] " + text);
  }
  return JSValueMakeUndefined(context);
}

// native.reportSoftException(message, stack)
JSValueRef ScriptEngine::reportSoftException(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                             const JSValueRef arguments[], JSValueRef*) {
  current().session_.reportException(false, argumentText(context, count, arguments, 0),
                                     argumentText(context, count, arguments, 1));
  return JSValueMakeUndefined(context);
}

// native.setTimer(id, milliseconds)
JSValueRef ScriptEngine::setTimer(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                  const JSValueRef arguments[], JSValueRef*) {
  ScriptEngine& engine = current();
  int timerId = static_cast<int>(argumentNumber(context, count, arguments, 0));
  double seconds = argumentNumber(context, count, arguments, 1) / 1000.0;
  if (seconds <= 0) {
    // The next turn of the loop, whatever the clock says. The block may run
    // after the engine has gone (a reload stops the thread from another
    // thread while it is queued), so it holds the engine weakly.
    RunLoop::current().perform(engine.timerFiring(timerId));
    return JSValueMakeUndefined(context);
  }
  auto timer = std::make_shared<Timer>(seconds, false, engine.timerFiring(timerId));
  engine.timers_[timerId] = timer;
  RunLoop::current().addTimer(timer);
  return JSValueMakeUndefined(context);
}

// native.now(): milliseconds since 1970 on the process's clock, whole as
// Date.now() gives them.
JSValueRef ScriptEngine::now(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                             JSValueRef*) {
  return JSValueMakeNumber(context, std::floor(Clock::now() * 1000));
}

// native.clearTimer(id)
JSValueRef ScriptEngine::clearTimer(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                    const JSValueRef arguments[], JSValueRef*) {
  ScriptEngine& engine = current();
  auto found = engine.timers_.find(static_cast<int>(argumentNumber(context, count, arguments, 0)));
  if (found != engine.timers_.end()) {
    found->second->invalidate();
    engine.timers_.erase(found);
  }
  return JSValueMakeUndefined(context);
}

}  // namespace platform
