// Bridge: runs a script bundle with the native modules. Each load makes a
// fresh JavaScriptCore context on a JavaScript thread of its own, one
// instance of every module (the registered classes, the runtime's own
// ExceptionsModule and KeyValueStorage, and whatever the module provider
// returns, which replaces a module of the same name) and a serial queue per
// module. A reload throws all of that away and makes it anew, asking the
// provider again.
//
// The bundle address is a local file path, or a file:// URL.
//
// Threads: the methods may be called from any thread. Module methods must not
// wait for the main queue: tearing a bridge down on the main thread waits for
// the module queues to finish. (What they post to the main thread may wait
// for room there, but only until their session ends; ScriptWorkLimits
// tells what a bundle may have under way and what happens at each bound.)
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EventDispatcher.h"
#include "foundation/Value.h"

namespace platform {

class BridgeModule;
class BridgeSession;

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  // Extra module instances for one load; asked on every load and reload.
  using ModuleProvider = std::function<std::vector<std::shared_ptr<BridgeModule>>()>;
  enum class LoadState { Loading, Loaded, Failed, Invalid };

  // Starts loading at once. `moduleProvider` may be empty.
  static std::shared_ptr<Bridge> create(std::string bundleURL, ModuleProvider moduleProvider,
                                        Dictionary launchOptions);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  const std::string& bundleURL() const { return bundleURL_; }
  const Dictionary& launchOptions() const { return launchOptions_; }
  EventDispatcher& eventDispatcher() { return eventDispatcher_; }

  // Throws the current load away and loads the bundle again; returns at once.
  void reload();
  // Ends the bridge for good: no more loads, events or calls.
  void invalidate();
  bool isValid() const;

  LoadState loadState() const;
  // How many loads have evaluated the bundle without an uncaught error.
  int loadCount() const;

  // The module of the current load with that name, or null.
  std::shared_ptr<BridgeModule> moduleForName(const std::string& name) const;

  // Evaluates `source` in the current context on the JavaScript thread and
  // waits for it (at most `timeoutSeconds`); its value as a JSON value.
  // Nullopt when there is no context, the source threw, or the value has no
  // JSON form. Refused on the JavaScript thread.
  std::optional<Value> evaluateScript(const std::string& source, double timeoutSeconds = 30);

  // Runs the entry that the bundle registered under `moduleName` with
  // {rootTag, initialProps}, now if the bundle is loaded and again after every
  // reload, until stopApplication(rootTag). Used by RootView.
  void startApplication(int rootTag, const std::string& moduleName, const Dictionary& initialProperties);
  void stopApplication(int rootTag);

  // Used by EventDispatcher.
  void emitEvent(const std::string& name, const Value& body);

 private:
  friend class BridgeSession;
  struct Application {
    std::string moduleName;
    Dictionary initialProperties;
  };
  struct ApplicationRun {
    int rootTag;
    std::string moduleName;
    std::string parametersJson;
  };

  Bridge(std::string bundleURL, ModuleProvider moduleProvider, Dictionary launchOptions);
  std::shared_ptr<BridgeSession> startSession();
  void reloadNow();
  void invalidateNow();
  std::shared_ptr<BridgeSession> currentSession() const;
  static ApplicationRun applicationRun(int rootTag, const Application& application);

  // Called by BridgeSession on its JavaScript thread when the bundle was
  // evaluated; returns the applications to run.
  std::vector<ApplicationRun> sessionDidLoad(const BridgeSession& session, bool succeeded);

  const std::string bundleURL_;
  const ModuleProvider moduleProvider_;
  const Dictionary launchOptions_;
  EventDispatcher eventDispatcher_;

  mutable std::mutex mutex_;
  std::shared_ptr<BridgeSession> session_;
  bool valid_ = true;
  LoadState loadState_ = LoadState::Loading;
  int loadCount_ = 0;
  std::map<int, Application> applications_;
};

}  // namespace platform
