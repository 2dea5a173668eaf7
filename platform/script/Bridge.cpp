/*
 * Owns the bridge's current session and its lifecycle. create() builds the bridge, then makes and
 * starts a session; reload() and invalidate() replace or end that session, and the other methods
 * pass calls and events to whichever session is current. One mutex guards the session pointer, the
 * valid flag, the load state, the load count and the registered applications, while sessions are
 * stopped outside it. A finishing load calls sessionDidLoad(), which hands back the applications
 * to run, so a load and startApplication() never both run the same one.
 */
#include "Bridge.h"

#include "BridgeModule.h"
#include "BridgeSession.h"
#include "ScriptJson.h"
#include "ScriptThread.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"

namespace platform {

namespace {

// Reloads, and stops asked for on a session's own threads, run here: a
// session cannot end the threads it is running on.
DispatchQueue& lifecycleQueue() {
  static DispatchQueue* queue = new DispatchQueue("com.brookmesh.bridge");  // never destroyed: used until exit
  return *queue;
}

// A session thread is the JavaScript thread or one running a module method; there the stop goes to
// the lifecycle queue, whose block keeps the session alive until it has stopped. A null session
// does nothing.
void stopSession(std::shared_ptr<BridgeSession> session) {
  if (!session) return;
  if (BridgeSession::isSessionThread()) {
    lifecycleQueue().async([session] { session->stop(); });
  } else {
    session->stop();
  }
}

}  // namespace

Bridge::Bridge(std::string bundleURL, ModuleProvider moduleProvider, Dictionary launchOptions)
    : bundleURL_(std::move(bundleURL)),
      moduleProvider_(std::move(moduleProvider)),
      launchOptions_(std::move(launchOptions)),
      eventDispatcher_(*this) {}

std::shared_ptr<Bridge> Bridge::create(std::string bundleURL, ModuleProvider moduleProvider,
                                       Dictionary launchOptions) {
  // The bridge must be owned by a shared_ptr before startSession(), which hands the session
  // weak_from_this().
  std::shared_ptr<Bridge> bridge(new Bridge(std::move(bundleURL), std::move(moduleProvider), std::move(launchOptions)));
  std::shared_ptr<BridgeSession> session = bridge->startSession();
  {
    std::lock_guard<std::mutex> lock(bridge->mutex_);
    // session_ is set before start() because sessionDidLoad() ignores any session other than
    // session_.
    bridge->session_ = session;
  }
  session->start();
  return bridge;
}

// stopSession() also covers a last owner letting go on a session thread.
Bridge::~Bridge() { stopSession(std::move(session_)); }

std::shared_ptr<BridgeSession> Bridge::startSession() {
  std::vector<std::shared_ptr<BridgeModule>> extraModules;
  // Asked on every load, so each session gets its own extra modules; an empty provider gives none.
  if (moduleProvider_) extraModules = moduleProvider_();
  return BridgeSession::create(weak_from_this(), bundleURL_, std::move(extraModules));
}

void Bridge::reload() {
  std::weak_ptr<Bridge> weakBridge = weak_from_this();
  // The weak pointer lets the block skip a bridge destroyed before it runs.
  lifecycleQueue().async([weakBridge] {
    if (auto bridge = weakBridge.lock()) bridge->reloadNow();
  });
}

void Bridge::reloadNow() {
  std::shared_ptr<BridgeSession> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_) return;
    old = std::move(session_);
    loadState_ = LoadState::Loading;
  }
  Log::format("Reloading script bundle: %s", bundleURL_.c_str());
  // The old session is stopped outside the lock, because stopping may wait for its threads and
  // module queues.
  if (old) old->stop();
  std::shared_ptr<BridgeSession> fresh = startSession();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // invalidate() may have run while the lock was free; then the fresh session is dropped
    // unstarted and session_ stays empty.
    if (!valid_) {
      fresh.reset();  // invalidated meanwhile; it never started
      return;
    }
    session_ = fresh;
  }
  fresh->start();
}

void Bridge::invalidate() {
  std::shared_ptr<BridgeSession> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first call does anything.
    if (!valid_) return;
    valid_ = false;
    loadState_ = LoadState::Invalid;
    // Cleared so that no registered application runs again.
    applications_.clear();
    old = std::move(session_);
  }
  stopSession(std::move(old));
}

bool Bridge::isValid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return valid_;
}

Bridge::LoadState Bridge::loadState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loadState_;
}

int Bridge::loadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loadCount_;
}

std::shared_ptr<BridgeSession> Bridge::currentSession() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return session_;
}

std::shared_ptr<BridgeModule> Bridge::moduleForName(const std::string& name) const {
  std::shared_ptr<BridgeSession> session = currentSession();
  return session ? session->module(name) : nullptr;
}

std::optional<Value> Bridge::evaluateScript(const std::string& source, double timeoutSeconds) {
  // Waiting here would block the very thread that must run the evaluation, so it could only time
  // out.
  if (ScriptThread::isScriptThread()) {
    Log::write("evaluateScript on the JavaScript thread refused");
    return std::nullopt;
  }
  std::shared_ptr<BridgeSession> session = currentSession();
  return session ? session->evaluate(source, timeoutSeconds) : std::nullopt;
}

void Bridge::emitEvent(const std::string& name, const Value& body) {
  // Encoded once, on the caller's thread; with no current session the event is dropped.
  std::optional<std::string> bodyJson = ScriptJson::encode(body);
  if (!bodyJson) {
    Log::format("Event %s dropped: its body has no JSON form", name.c_str());
    return;
  }
  if (std::shared_ptr<BridgeSession> session = currentSession()) session->emitEvent(name, *bodyJson);
}

Bridge::ApplicationRun Bridge::applicationRun(int rootTag, const Application& application) {
  Dictionary parameters{{"rootTag", rootTag}, {"initialProps", application.initialProperties}};
  // Falls back to "{}" should the parameters fail to encode.
  return {rootTag, application.moduleName, ScriptJson::encode(parameters).value_or("{}")};
}

void Bridge::startApplication(int rootTag, const std::string& moduleName, const Dictionary& initialProperties) {
  Dictionary properties = initialProperties;
  // Checked here so that applicationRun() can encode these properties later; a set with no JSON
  // form is replaced by no properties.
  if (!ScriptJson::encode(properties)) {
    Log::format("Initial properties of \"%s\" have no JSON form; none are passed", moduleName.c_str());
    properties.clear();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid_) return;
  // A second start with the same rootTag replaces the first entry; one started before the load
  // finishes just waits in applications_.
  const Application& application = applications_[rootTag] = Application{moduleName, std::move(properties)};
  // Under the lock, so that a load finishing now runs it either from its
  // list or from this post, not both.
  if (loadState_ == LoadState::Loaded && session_) {
    ApplicationRun run = applicationRun(rootTag, application);
    session_->runApplication(run.rootTag, run.moduleName, run.parametersJson);
  }
}

void Bridge::stopApplication(int rootTag) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the list changes: later loads no longer run it.
  applications_.erase(rootTag);
}

std::vector<Bridge::ApplicationRun> Bridge::sessionDidLoad(const BridgeSession& session, bool succeeded) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A replaced or stopped session that reports late changes nothing.
  if (session_.get() != &session) return {};
  loadState_ = succeeded ? LoadState::Loaded : LoadState::Failed;
  if (!succeeded) return {};
  // Only successful loads are counted.
  ++loadCount_;
  std::vector<ApplicationRun> runs;
  // Returned rather than run here, so the caller runs them after the lock is released.
  for (const auto& [rootTag, application] : applications_) runs.push_back(applicationRun(rootTag, application));
  return runs;
}

}  // namespace platform
