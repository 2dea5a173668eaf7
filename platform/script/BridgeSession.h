// BridgeSession: one load of a bridge: the module instances with their
// queues, the JavaScript thread and the context on it. A reload replaces the
// whole session. The session never outlives its use of the bridge: it holds
// it weakly, and native callers reach it only through the bridge.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Callback.h"
#include "ScriptThread.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Value.h"

namespace platform {

class Bridge;
class BridgeModule;
class ScriptWorkLimits;
class ScriptEngine;

class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
 public:
  // Makes the modules (the registered classes, the runtime's own, then
  // `extraModules` in place of any of the same name), hands each the bridge
  // and gives each a serial queue labelled with its name. Nothing runs yet.
  static std::shared_ptr<BridgeSession> create(std::weak_ptr<Bridge> bridge, std::string bundleURL,
                                               std::vector<std::shared_ptr<BridgeModule>> extraModules);
  ~BridgeSession();
  BridgeSession(const BridgeSession&) = delete;
  BridgeSession& operator=(const BridgeSession&) = delete;

  // Starts the JavaScript thread, which makes the context and evaluates the
  // bundle.
  void start();
  // Ends the JavaScript thread (dropping the context), then lets each module
  // queue finish what it holds; calls the script makes meanwhile are not
  // made. Must not be called on a session thread. A script still running
  // ScriptThread::kLateAfter after the stop is ended by the engine's
  // watchdog, with one line once it has ended (or once it could not be).
  void stop();

  // True on a JavaScript thread or inside a module method, of any session.
  static bool isSessionThread();

  std::shared_ptr<BridgeModule> module(const std::string& name) const;

  // From any thread; dropped once the session stops.
  void emitEvent(const std::string& name, const std::string& bodyJson);
  void runApplication(int rootTag, const std::string& moduleName, const std::string& parametersJson);
  std::optional<Value> evaluate(const std::string& source, double timeoutSeconds);

  // From the engine, on the JavaScript thread. A call waits for a place
  // and is refused beyond the callback bound (see ScriptWorkLimits). True
  // once it is on its way; false when refused (its callbacks are then the
  // script's to drop).
  bool callModule(const std::string& moduleName, const std::string& methodName, const Array& values,
                  const std::vector<int>& callbackIds);
  void reportException(bool fatal, const std::string& message, const std::string& stack);
  // Drops the engine once the current block is done, freeing its heap; the
  // session then runs no more script.
  void dropEngine();

 private:
  struct ModuleEntry {
    std::shared_ptr<BridgeModule> module;
    std::unique_ptr<DispatchQueue> queue;
  };

  BridgeSession(std::weak_ptr<Bridge> bridge, std::string bundleURL);
  void addModule(std::shared_ptr<BridgeModule> module);
  void load();
  void runApplicationNow(int rootTag, const std::string& moduleName, const std::string& parametersJson);
  std::optional<std::string> readBundle() const;
  // A bundle must be UTF-8 without NUL: the engine would cut or empty it.
  bool isUsableText(const std::string& source, const std::string& path) const;
  std::string moduleDefinitions();
  Callback makeCallback(int callbackId, const std::string& name, std::shared_ptr<void> place);
  bool post(std::function<void()> block);
  // Queues work for the engine; dropped if the engine is gone when it runs.
  bool postToEngine(std::function<void(ScriptEngine&)> work);

  const std::weak_ptr<Bridge> bridge_;
  const std::string bundleURL_;
  // Filled by create(), then only read.
  std::map<std::string, ModuleEntry> modules_;
  // Shared with the calls in the queues and the callbacks, which give their
  // places back.
  const std::shared_ptr<ScriptWorkLimits> limits_;
  std::unique_ptr<ScriptThread> thread_;
  // Lives on the JavaScript thread: made by its first block, dropped by its last.
  std::unique_ptr<ScriptEngine> engine_;
  // Set when a stop found the script still running; the engine then ends it.
  std::atomic<bool> stopRequested_{false};
  std::atomic<int> nextExceptionId_{1};
};

}  // namespace platform
