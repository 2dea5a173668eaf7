// ScriptEngine: one JavaScriptCore context with the prelude installed. It
// lives on the JavaScript thread of its session, and every call into it is
// made there. An error that bundle code throws and does not catch (while the
// bundle is evaluated, or in a callback, listener, timer or application entry)
// goes to the session as a fatal exception. The script's Date reads the
// process's Clock, and its local time is libc's (ScriptTimeZone).
//
// The engine runs its scripts under a ScriptWatchdog: a script that takes
// the heap past "maxScriptHeapBytes" (Settings; 512 MiB by default) is ended
// and reported as fatal, with the heap's size for its message, and the engine
// then runs no more script: the session drops it, which frees its heap. A
// script that runs on after its session asked it to stop is ended too,
// without a report. Both are checked again at each native function the
// script calls, so a script calling them in a loop that never returns is
// ended too.
//
// Unhandled promise rejections are logged, at most kRejectionLinesPerSecond
// a second; the number left out follows in one line.
//
// Memory: the engine's allocator keeps the pages that a collection frees.
// While script runs, the engine collects its heap in full and gives the free
// pages back at most every kQuietCollectionSeconds, between two blocks of its
// thread; a released engine gives back its whole heap at once. Without that
// the process grows with the time it runs, not with what the script holds.
//
// Timers and other work that the engine queues on its thread belong to it:
// they hold the engine only weakly, so once it is gone (a reload, the end of
// the bridge) they are dropped unrun.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "LineRateLimit.h"
#include "ScriptWatchdog.h"
#include "foundation/Value.h"

namespace platform {

class BridgeSession;
class Timer;

class ScriptEngine {
 public:
  static constexpr uint64_t kDefaultHeapLimitBytes = uint64_t{512} << 20;
  static constexpr size_t kRejectionLinesPerSecond = 10;
  static constexpr double kQuietCollectionSeconds = 30;

  // `stopRequested` (the session's) must outlive the engine.
  ScriptEngine(BridgeSession& session, const std::atomic<bool>& stopRequested);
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
  // False when no application is registered under `name`; nullopt when the
  // entry threw (reported as fatal) or the engine runs no more script.
  std::optional<bool> runApplication(const std::string& name, const std::string& parametersJson);

  // The heap limit that engines made now run under.
  static uint64_t heapLimitBytes();
  // The interval of the quiet collection for engines made from now on.
  static void setQuietCollectionSecondsForTesting(double seconds);

 private:
  static ScriptEngine& current();
  // The calling thread's engine, or null when its script must end (see
  // ScriptWatchdog::checkAtCall). Every native function the script calls
  // asks this first, and does nothing more when it is null.
  static ScriptEngine* goingOn(JSContextRef context);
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
  static JSValueRef unhandledRejection(JSContextRef context, JSObjectRef function, JSObjectRef thisObject,
                                       size_t argumentCount, const JSValueRef arguments[], JSValueRef* exception);

  JSObjectRef makeNativeFunctions();
  void installPrelude();
  // Runs one entry into the script (`call` gets the exception slot). Nullptr
  // when the engine runs no more script, when the watchdog ended the script,
  // or when it threw: then `thrown` holds what it threw.
  JSValueRef enter(const std::function<JSValueRef(JSValueRef*)>& call, JSValueRef& thrown);
  void endForHeapLimit();
  void logRejection(const std::string& reason);
  void logLeftOutRejections();
  // Calls hook `name` with the arguments; the result, or nullptr after an
  // uncaught error (reported as fatal).
  JSValueRef callHook(const char* name, std::initializer_list<JSValueRef> arguments);
  void reportFatal(JSValueRef exception);
  std::string stringOf(JSValueRef value) const;
  JSValueRef makeString(const std::string& text) const;
  void fireTimer(int timerId);
  // The full collection, when script has run since the last one.
  void collectWhileQuiet();
  // A block that fires the timer while this engine lives, and does nothing after.
  std::function<void()> timerFiring(int timerId) const;

  BridgeSession& session_;
  JSGlobalContextRef context_ = nullptr;
  std::unique_ptr<ScriptWatchdog> watchdog_;
  LineRateLimit rejectionLines_;
  std::shared_ptr<Timer> leftOutRejectionsTimer_;
  JSObjectRef hooks_ = nullptr;
  std::map<int, std::shared_ptr<Timer>> timers_;
  std::shared_ptr<Timer> quietCollectionTimer_;
  bool ranSinceCollection_ = false;
  // Held only by the engine; queued work keeps a weak reference to test
  // whether the engine still lives.
  std::shared_ptr<ScriptEngine*> lifetime_;
};

}  // namespace platform
