/*
 * Runs one JavaScript context for a bridge session on its JavaScript thread. A prelude script is
 * given an object of native functions along with the global object, and it returns hook functions.
 * The session's bundle runs, callbacks, events, application starts and timers all go through those
 * hooks. Every entry into script passes through enter(), which does nothing once the watchdog has
 * a reason to stop, and checks the watchdog again after each call, ending the engine when the heap
 * is over its limit. Native functions find their engine through a thread-local pointer and refuse
 * work once the watchdog has stopped it. Timers and queued blocks hold the engine only weakly
 * through lifetime_, so any that fire after destruction do nothing.
 */
#include "ScriptEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "BridgeSession.h"
#include "EngineExtras.h"
#include "EngineOptions.h"
#include "ScriptHeapSize.h"
#include "ScriptJson.h"
#include "ScriptPrelude.h"
#include "ScriptTimeZone.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Utf8.h"
#include "foundation/RunLoop.h"
#include "foundation/Settings.h"
#include "foundation/Timer.h"

namespace platform {

namespace {

// The engine of the calling JavaScript thread. Native functions find their
// engine here: each JavaScript thread holds exactly one context at a time.
thread_local ScriptEngine* currentEngine = nullptr;

// Below the bare engine's own heap the limit would end every bundle; above
// this it would not be one.
constexpr uint64_t kMinHeapLimitBytes = uint64_t{16} << 20;
constexpr uint64_t kMaxHeapLimitBytes = uint64_t{64} << 30;

// Rounds down to whole mebibytes: 100 MiB plus 500 KiB gives 100.
uint64_t mebibytes(uint64_t bytes) { return bytes >> 20; }

// The constructor reads it for each new engine's collection timer. It is atomic so that setting it
// for tests needs no lock.
std::atomic<double> quietCollectionSeconds{ScriptEngine::kQuietCollectionSeconds};

// Owns one JSStringRef. Text is handed over as UTF-16 with its length: the
// engine's UTF-8 entry stops at a NUL and empties text that is not UTF-8.
class ScopedString {
 public:
  explicit ScopedString(const std::string& text) : string_(fromUtf8(text)) {}
  // Takes ownership of a string the engine has already made, such as a Copy result, and releases
  // it once. A null string is allowed and reads as empty text.
  explicit ScopedString(JSStringRef adopted) : string_(adopted) {}
  ~ScopedString() {
    if (string_) JSStringRelease(string_);
  }
  ScopedString(const ScopedString&) = delete;
  ScopedString& operator=(const ScopedString&) = delete;

  JSStringRef get() const { return string_; }
  static JSStringRef fromUtf8(const std::string& text) {
    std::u16string characters = Utf8::toUtf16(text);
    return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(characters.data()), characters.size());
  }
  std::string utf8() const {
    if (!string_) return "";
    std::vector<char> buffer(JSStringGetMaximumUTF8CStringSize(string_));
    size_t written = JSStringGetUTF8CString(string_, buffer.data(), buffer.size());
    // The count written includes the closing NUL, so one is taken off. When nothing was written,
    // the text is empty.
    return std::string(buffer.data(), written > 0 ? written - 1 : 0);
  }

 private:
  JSStringRef string_;
};

// A missing argument reads as empty text. Any other value is converted as String() would do it, so
// undefined becomes "undefined".
std::string argumentText(JSContextRef context, size_t count, const JSValueRef arguments[], size_t index) {
  if (index >= count) return "";
  return ScopedString(JSValueToStringCopy(context, arguments[index], nullptr)).utf8();
}

// Missing arguments, NaN and infinities all read as 0. A timer given a bad delay therefore fires
// on the next turn of the loop.
double argumentNumber(JSContextRef context, size_t count, const JSValueRef arguments[], size_t index) {
  if (index >= count) return 0;
  double number = JSValueToNumber(context, arguments[index], nullptr);
  return std::isfinite(number) ? number : 0;
}

// The texts of the array `list` (the prelude's own array of argument texts).
std::vector<std::string> textsOf(JSContextRef context, JSValueRef list) {
  std::vector<std::string> texts;
  // Anything that is not an array, including a missing argument, gives an empty list.
  JSObjectRef array = list && JSValueIsArray(context, list) ? JSValueToObject(context, list, nullptr) : nullptr;
  if (!array) return texts;
  JSValueRef length = JSObjectGetProperty(context, array, ScopedString("length").get(), nullptr);
  const double count = length ? JSValueToNumber(context, length, nullptr) : 0;
  // A length that is not finite yields no texts at all.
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

ScriptEngine::ScriptEngine(BridgeSession& session, const std::atomic<bool>& stopRequested)
    : session_(session),
      rejectionLines_(kRejectionLinesPerSecond, std::chrono::seconds(1)),
      lifetime_(std::make_shared<ScriptEngine*>(this)) {
  // This is set before the prelude runs, because native functions called during it look up their
  // engine through current().
  currentEngine = this;
  // A group of its own: a heap of its own, measured and limited alone.
  EngineOptions::apply();
  JSContextGroupRef group = JSContextGroupCreate();
  context_ = JSGlobalContextCreateInGroup(group, nullptr);
  watchdog_ = std::make_unique<ScriptWatchdog>(group, heapLimitBytes(), stopRequested);
  // The context and the watchdog now hold the group, so the reference taken at creation is dropped
  // here.
  JSContextGroupRelease(group);
  ScriptHeapSize::checkOnce(context_);
  ScriptTimeZone::engineStarted(context_);
  installPrelude();
  // The timer holds the engine weakly, so a firing after destruction finds nothing and does
  // nothing.
  std::weak_ptr<ScriptEngine*> engine = lifetime_;
  quietCollectionTimer_ = std::make_shared<Timer>(quietCollectionSeconds.load(), true, [engine] {
    if (std::shared_ptr<ScriptEngine*> alive = engine.lock()) (*alive)->collectWhileQuiet();
  });
  RunLoop::current().addTimer(quietCollectionTimer_);
}

ScriptEngine::~ScriptEngine() {
  // This is reset first, so that every timer or queued block still pending finds the engine gone
  // from here on.
  lifetime_.reset();
  for (auto& [id, timer] : timers_) timer->invalidate();
  timers_.clear();
  if (leftOutRejectionsTimer_) leftOutRejectionsTimer_->invalidate();
  quietCollectionTimer_->invalidate();
  // The hooks were protected in installPrelude, and they are unprotected before the context that
  // owns them is released.
  if (hooks_) JSValueUnprotect(context_, hooks_);
  JSGlobalContextRelease(context_);
  watchdog_.reset();  // the last hold on the group: its heap goes with it
  WTF::releaseFastMallocFreeMemory();
  // The pointer is cleared only when it is still this engine, so a newer engine on the same thread
  // keeps its own.
  if (currentEngine == this) currentEngine = nullptr;
}

uint64_t ScriptEngine::heapLimitBytes() {
  // The value comes from the maxScriptHeapBytes setting, with kDefaultHeapLimitBytes as its
  // default and the 16 MiB to 64 GiB range passed along with it.
  return static_cast<uint64_t>(Settings::positiveInteger("maxScriptHeapBytes", kDefaultHeapLimitBytes,
                                                         kMinHeapLimitBytes, kMaxHeapLimitBytes));
}

void ScriptEngine::setQuietCollectionSecondsForTesting(double seconds) { quietCollectionSeconds = seconds; }

// Precondition: the caller is a JavaScript thread with a live engine, since the pointer is
// dereferenced without a check.
ScriptEngine& ScriptEngine::current() { return *currentEngine; }

ScriptEngine* ScriptEngine::goingOn(JSContextRef context) {
  ScriptEngine& engine = current();
  // Native functions call this first. A null answer means the watchdog reported a reason other
  // than None, and the function then returns without doing work.
  return engine.watchdog_->checkAtCall(context) == ScriptWatchdog::Reason::None ? &engine : nullptr;
}

// Builds the object of native functions that is handed to the prelude. The prelude reaches native
// code through these seven names.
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

// The prelude source must evaluate to a function taking (native, global) and returning the hooks
// object. On any failure the error is logged and hooks_ stays null, so every later callHook
// returns null and does nothing.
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
  // Protected so that garbage collection keeps the hooks while only this C++ field refers to them.
  JSValueProtect(context_, hooks_);
  JSObjectRef onRejection =
      JSObjectMakeFunctionWithCallback(context_, nullptr, &ScriptEngine::unhandledRejection);
  // The rejection callback is installed only after the prelude has succeeded.
  JSGlobalContextSetUnhandledRejectionCallback(context_, onRejection, nullptr);
}

void ScriptEngine::defineModules(const std::string& definitionsJson) {
  callHook("defineModules", {makeString(definitionsJson)});
}

// Returns false when the bundle threw or the watchdog kept it from running. A throw is reported to
// the session as fatal.
bool ScriptEngine::evaluateBundle(const std::string& source, const std::string& sourceURL) {
  ScopedString text(source);
  ScopedString url(sourceURL);
  JSValueRef thrown = nullptr;
  JSValueRef result = enter(
      [&](JSValueRef* exception) { return JSEvaluateScript(context_, text.get(), nullptr, url.get(), 1, exception); },
      thrown);
  if (thrown) reportFatal(thrown);
  return result != nullptr;
}

// The result crosses to native code as JSON. A throw, a skipped run or a value with no JSON form
// all give nullopt.
std::optional<Value> ScriptEngine::evaluate(const std::string& source) {
  ScopedString text(source);
  JSValueRef thrown = nullptr;
  JSValueRef result = enter(
      [&](JSValueRef* exception) { return JSEvaluateScript(context_, text.get(), nullptr, nullptr, 1, exception); },
      thrown);
  if (thrown) {
    Log::format("Script evaluation threw: %s", stringOf(thrown).c_str());
    return std::nullopt;
  }
  if (!result) return std::nullopt;
  JSValueRef exception = nullptr;
  JSStringRef json = JSValueCreateJSONString(context_, result, 0, &exception);
  if (exception) {
    // The string can come back even when an exception was raised, so it is released here to avoid
    // keeping it.
    if (json) JSStringRelease(json);
    Log::format("Script evaluation result has no JSON form: %s", stringOf(exception).c_str());
    return std::nullopt;
  }
  if (!json) return Value();  // undefined, or a function
  return ScriptJson::decode(ScopedString(json).utf8(), nullptr);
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

// Returns nullopt when the hook is missing, threw, or was kept from running. Otherwise it returns
// the truthiness of the hook's result.
std::optional<bool> ScriptEngine::runApplication(const std::string& name, const std::string& parametersJson) {
  JSValueRef found = callHook("runApplication", {makeString(name), makeString(parametersJson)});
  if (!found) return std::nullopt;
  return JSValueToBoolean(context_, found);
}

// Looks the hook up by name on each call. A missing hook quietly gives null, while a throw from
// the hook is reported as fatal.
JSValueRef ScriptEngine::callHook(const char* name, std::initializer_list<JSValueRef> arguments) {
  if (!hooks_) return nullptr;
  JSValueRef lookupFailure = nullptr;
  JSValueRef hook = JSObjectGetProperty(context_, hooks_, ScopedString(name).get(), &lookupFailure);
  JSObjectRef function = hook ? JSValueToObject(context_, hook, &lookupFailure) : nullptr;
  if (!function) return nullptr;
  // The initializer list is copied into a vector to get the contiguous pointer that the call
  // needs.
  std::vector<JSValueRef> values(arguments);
  JSValueRef thrown = nullptr;
  JSValueRef result = enter(
      [&](JSValueRef* exception) {
        return JSObjectCallAsFunction(context_, function, nullptr, values.size(), values.data(), exception);
      },
      thrown);
  if (thrown) reportFatal(thrown);
  return result;
}

JSValueRef ScriptEngine::enter(const std::function<JSValueRef(JSValueRef*)>& call, JSValueRef& thrown) {
  thrown = nullptr;
  // Once the watchdog has any reason to stop, no script runs again in this engine.
  if (watchdog_->reason() != ScriptWatchdog::Reason::None) return nullptr;
  // Marks the engine as having run, so that the next quiet-time collection has work to do.
  ranSinceCollection_ = true;
  ScriptTimeZone::follow();
  JSValueRef exception = nullptr;
  JSValueRef result = call(&exception);
  // Also after a script that returned: short runs never reach the watchdog's
  // interval, however much they allocate together.
  switch (watchdog_->check(context_)) {
    case ScriptWatchdog::Reason::HeapLimit:
      endForHeapLimit();
      return nullptr;
    case ScriptWatchdog::Reason::Stopped:
      return nullptr;  // the session that stopped it has said so
    case ScriptWatchdog::Reason::None:
      break;
  }
  // The exception is looked at only after the watchdog. A heap overrun therefore ends the engine
  // rather than being reported as an ordinary throw.
  if (exception) {
    thrown = exception;
    return nullptr;
  }
  return result;
}

void ScriptEngine::endForHeapLimit() {
  char message[160];
  // For example, a 300 MiB heap against a 256 MiB limit reads "300 MiB of 256 MiB". The message is
  // reported as fatal before the session drops the engine.
  std::snprintf(message, sizeof message, "Script heap over its limit (%llu MiB of %llu MiB); the script is ended",
                static_cast<unsigned long long>(mebibytes(watchdog_->heapBytes())),
                static_cast<unsigned long long>(mebibytes(watchdog_->heapLimitBytes())));
  session_.reportException(true, message, "");
  session_.dropEngine();
}

void ScriptEngine::reportFatal(JSValueRef exception) {
  std::string message = stringOf(exception);
  std::string stack;
  // Only an object can carry a stack. A thrown string or number is reported with an empty stack,
  // as is an object whose stack is undefined.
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
  // A value whose conversion throws, such as one whose toString throws, is shown as this fixed
  // text.
  if (!text) return "(a value that cannot be shown as text)";
  return ScopedString(text).utf8();
}

JSValueRef ScriptEngine::makeString(const std::string& text) const {
  return JSValueMakeString(context_, ScopedString(text).get());
}

std::function<void()> ScriptEngine::timerFiring(int timerId) const {
  std::weak_ptr<ScriptEngine*> engine = lifetime_;
  // fireTimer runs only while the engine is alive. A reload that destroys it first leaves the call
  // doing nothing.
  return [engine, timerId] {
    if (std::shared_ptr<ScriptEngine*> alive = engine.lock()) (*alive)->fireTimer(timerId);
  };
}

void ScriptEngine::logRejection(const std::string& reason) {
  const LineRateLimit::Clock::time_point now = LineRateLimit::Clock::now();
  // Admitted lines are logged at once. The rest are only counted, and one timer is set to log
  // their number when the window ends.
  if (rejectionLines_.admit(now)) {
    Log::format("Unhandled promise rejection: %s", reason.c_str());
    return;
  }
  // Only one timer is pending at a time, so a flood of rejections schedules a single summary.
  if (leftOutRejectionsTimer_ && leftOutRejectionsTimer_->isValid()) return;
  const double seconds = std::chrono::duration<double>(rejectionLines_.windowEnd(now) - now).count();
  std::weak_ptr<ScriptEngine*> engine = lifetime_;
  // For a window that started at 0 s, a refusal at 0.4 s sets the timer for 0.6 s. The 1 ms floor
  // keeps the delay positive when the window has just ended.
  leftOutRejectionsTimer_ = std::make_shared<Timer>(std::max(seconds, 0.001), false, [engine] {
    if (std::shared_ptr<ScriptEngine*> alive = engine.lock()) (*alive)->logLeftOutRejections();
  });
  RunLoop::current().addTimer(leftOutRejectionsTimer_);
}

void ScriptEngine::logLeftOutRejections() {
  size_t leftOut = rejectionLines_.takeLeftOut();
  // Nothing is logged when every rejection was admitted.
  if (leftOut > 0) {
    Log::format("Unhandled promise rejections: %zu more not logged (at most %zu a second)", leftOut,
                kRejectionLinesPerSecond);
  }
}

void ScriptEngine::collectWhileQuiet() {
  // An engine that has run no script since its last collection is skipped, so an idle engine is
  // not collected over and over.
  if (!ranSinceCollection_) return;
  ranSinceCollection_ = false;
  JSSynchronousGarbageCollectForDebugging(context_);
  WTF::releaseFastMallocFreeMemory();
}

void ScriptEngine::fireTimer(int timerId) {
  // The entry is erased before the hook runs. This way a timer the script sets again with the same
  // id during the hook is kept, not erased afterwards.
  timers_.erase(timerId);
  callHook("fireTimer", {JSValueMakeNumber(context_, timerId)});
}

// native.callModule(moduleName, methodName, argumentTexts, callbackIdsJson):
// true once the call is on its way; false when it is refused, and its
// callbacks are then the prelude's to drop.
JSValueRef ScriptEngine::callModule(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                    const JSValueRef arguments[], JSValueRef*) {
  ScriptEngine* engine = goingOn(context);
  if (!engine) return JSValueMakeBoolean(context, false);
  std::string moduleName = argumentText(context, count, arguments, 0);
  std::string methodName = argumentText(context, count, arguments, 1);
  Array values;
  // A missing third argument gives an empty list of arguments.
  const std::vector<std::string> texts = textsOf(context, count > 2 ? arguments[2] : nullptr);
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string reason;
    std::optional<Value> value = ScriptJson::decode(texts[i], &reason);
    // The first argument that cannot be decoded refuses the whole call, and its place is logged
    // counting from 1.
    if (!value) {
      logRefusal(moduleName, methodName, i + 1, reason);
      return JSValueMakeBoolean(context, false);
    }
    values.push_back(std::move(*value));
  }
  // Callback ids arrive as JSON. Text that does not parse leaves the call with no callbacks.
  std::optional<Value> ids = Json::parse(argumentText(context, count, arguments, 3));
  std::vector<int> callbackIds;
  if (ids) {
    for (const Value& id : ids->array()) callbackIds.push_back(static_cast<int>(id.intValue()));
  }
  // The session's answer is passed back unchanged to the prelude, which drops the callbacks when
  // the answer is false.
  return JSValueMakeBoolean(context, engine->session_.callModule(moduleName, methodName, values, callbackIds));
}

// native.refuseCall(moduleName, methodName, place, reason): an argument that
// JSON.stringify could not write (cyclic, too deep for the engine's stack, a
// getter that throws).
JSValueRef ScriptEngine::refuseCall(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                    const JSValueRef arguments[], JSValueRef*) {
  if (!goingOn(context)) return JSValueMakeUndefined(context);
  logRefusal(argumentText(context, count, arguments, 0), argumentText(context, count, arguments, 1),
             static_cast<size_t>(argumentNumber(context, count, arguments, 2)), argumentText(context, count, arguments, 3));
  return JSValueMakeUndefined(context);
}

// native.log(level, text)
JSValueRef ScriptEngine::log(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                             const JSValueRef arguments[], JSValueRef*) {
  if (!goingOn(context)) return JSValueMakeUndefined(context);
  std::string level = argumentText(context, count, arguments, 0);
  std::string text = argumentText(context, count, arguments, 1);
  // Level "log" gets the bare prefix. Any other level is named, so "warn" gives "[JS warn] text".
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
  ScriptEngine* engine = goingOn(context);
  if (!engine) return JSValueMakeUndefined(context);
  engine->session_.reportException(false, argumentText(context, count, arguments, 0),
                                     argumentText(context, count, arguments, 1));
  return JSValueMakeUndefined(context);
}

// Called by the engine with (promise, reason).
JSValueRef ScriptEngine::unhandledRejection(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                            const JSValueRef arguments[], JSValueRef*) {
  // The engine calls this directly, not through the prelude, so there is no goingOn check and the
  // rejection is logged even once the watchdog has stopped the script.
  ScriptEngine& engine = current();
  // The reason is the second argument, and a missing reason is logged as "undefined".
  engine.logRejection(count > 1 ? engine.stringOf(arguments[1]) : "undefined");
  return JSValueMakeUndefined(context);
}

// native.setTimer(id, milliseconds)
JSValueRef ScriptEngine::setTimer(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                  const JSValueRef arguments[], JSValueRef*) {
  ScriptEngine* going = goingOn(context);
  if (!going) return JSValueMakeUndefined(context);
  ScriptEngine& engine = *going;
  int timerId = static_cast<int>(argumentNumber(context, count, arguments, 0));
  // Milliseconds become seconds, so 250 gives 0.25. A zero, negative or invalid delay takes the
  // next-turn path below.
  double seconds = argumentNumber(context, count, arguments, 1) / 1000.0;
  if (seconds <= 0) {
    // The next turn of the loop, whatever the clock says. The block may run
    // after the engine has gone (a reload stops the thread from another
    // thread while it is queued), so it holds the engine weakly.
    RunLoop::current().perform(engine.timerFiring(timerId));
    return JSValueMakeUndefined(context);
  }
  auto timer = std::make_shared<Timer>(seconds, false, engine.timerFiring(timerId));
  // Only timers with a positive delay go into timers_. clearTimer therefore cannot cancel a
  // next-turn timer.
  engine.timers_[timerId] = timer;
  RunLoop::current().addTimer(timer);
  return JSValueMakeUndefined(context);
}

// native.now(): milliseconds since 1970 on the process's clock, whole as
// Date.now() gives them.
JSValueRef ScriptEngine::now(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                             JSValueRef*) {
  if (!goingOn(context)) return JSValueMakeUndefined(context);
  // The floor drops fractions of a millisecond, so 1.2345 s gives 1234.
  return JSValueMakeNumber(context, std::floor(Clock::now() * 1000));
}

// native.clearTimer(id)
JSValueRef ScriptEngine::clearTimer(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                    const JSValueRef arguments[], JSValueRef*) {
  ScriptEngine* going = goingOn(context);
  if (!going) return JSValueMakeUndefined(context);
  ScriptEngine& engine = *going;
  auto found = engine.timers_.find(static_cast<int>(argumentNumber(context, count, arguments, 0)));
  // An unknown id, or one that has already fired, is ignored. A found timer is invalidated so that
  // it never fires.
  if (found != engine.timers_.end()) {
    found->second->invalidate();
    engine.timers_.erase(found);
  }
  return JSValueMakeUndefined(context);
}

}  // namespace platform
