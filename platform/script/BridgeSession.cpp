/*
 * Runs one load of a script bundle. create() builds the module set, and start() makes the
 * JavaScript thread and posts load(), which makes the engine, defines the modules, reads and
 * checks the bundle, evaluates it and runs the applications the bridge returns. Script calls reach
 * callModule(), which takes places from the shared ScriptWorkLimits, turns callback ids into
 * Callbacks and runs the method on the module's own queue. Answers and events come back as blocks
 * posted to the JavaScript thread, and each block checks that the engine still exists. stop() ends
 * the limits before stopping the thread and dropping the module queues.
 */
#include "BridgeSession.h"

#include <algorithm>
#include <future>

#include "Bridge.h"
#include "BridgeModule.h"
#include "EngineSignal.h"
#include "ExceptionsModule.h"
#include "KeyValueStorage.h"
#include "ModuleRegistry.h"
#include "ScriptEngine.h"
#include "ScriptJson.h"
#include "ScriptWorkLimits.h"
#include "StackNavigator.h"
#include "StackTrace.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Utf8.h"
#include "foundation/RunLoop.h"

namespace platform {

namespace {

// Far above any script bundle, and below what would exhaust the process;
// the updater holds the bundles it caches to its own, smaller limit.
constexpr size_t kMaxBundleBytes = size_t{1} << 30;

const char* const kScriptThreadName = "JavaScript";

// Set while a module method (or exception report) runs on this thread.
thread_local int moduleMethodDepth = 0;

// A module method (or exception report) of a session: what it puts on the
// main thread is the session's script work.
class ModuleMethodScope {
 public:
  // A counter rather than a flag, so nested scopes on one thread unwind correctly.
  explicit ModuleMethodScope(const ScriptWorkLimits& limits) : scriptWork_(limits) { ++moduleMethodDepth; }
  ~ModuleMethodScope() { --moduleMethodDepth; }
  ModuleMethodScope(const ModuleMethodScope&) = delete;
  ModuleMethodScope& operator=(const ModuleMethodScope&) = delete;

 private:
  ScriptWorkLimits::MethodScope scriptWork_;
};

// A call's place taken from `limits`, given back when the last copy of the
// call holding it goes, whether the call ran or not.
std::shared_ptr<void> callPlace(const std::shared_ptr<ScriptWorkLimits>& limits) {
  // Null when the limits refuse. The pointer aliases the limits object, and its deleter holds a
  // copy of the shared_ptr, so the limits outlive every place until giveCall() runs.
  if (!limits->takeCall()) return nullptr;
  return std::shared_ptr<void>(limits.get(), [limits](void*) { limits->giveCall(); });
}

// One callback's place, taken already; given back when the last copy goes.
std::shared_ptr<void> callbackPlace(const std::shared_ptr<ScriptWorkLimits>& limits) {
  // Pairs with takeCallbacks(): each pointer gives back exactly one of the places taken in bulk.
  return std::shared_ptr<void>(limits.get(), [limits](void*) { limits->giveCallbacks(1); });
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' is decoded only when two hex digits follow it: "/a%20b" gives "/a b", while "/50%" and
// "%zz" stay as they are.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A path without a scheme is a local file; a file:// URL names one too
// (an optional host such as "localhost" before the path is ignored).
std::optional<std::string> bundlePathOf(const std::string& url) {
  const std::string fileScheme = "file://";
  if (url.rfind(fileScheme, 0) == 0) {
    std::string rest = url.substr(fileScheme.size());
    size_t slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    return percentDecoded(rest.substr(slash));
  }
  if (url.find("://") != std::string::npos) return std::nullopt;
  return url;
}

}  // namespace

BridgeSession::BridgeSession(std::weak_ptr<Bridge> bridge, std::string bundleURL)
    : bridge_(std::move(bridge)), bundleURL_(std::move(bundleURL)), limits_(std::make_shared<ScriptWorkLimits>()) {}

std::shared_ptr<BridgeSession> BridgeSession::create(std::weak_ptr<Bridge> bridge, std::string bundleURL,
                                                     std::vector<std::shared_ptr<BridgeModule>> extraModules) {
  // Built-ins go in first, then registered modules, then the provider's; modules_ is keyed by
  // moduleName(), so a later module with the same name replaces an earlier one.
  std::shared_ptr<BridgeSession> session(new BridgeSession(bridge, std::move(bundleURL)));
  session->addModule(std::make_shared<ExceptionsModule>());
  session->addModule(std::make_shared<KeyValueStorage>());
  session->addModule(std::make_shared<StackNavigator>());
  for (const ModuleRegistry::Entry& entry : ModuleRegistry::entries()) session->addModule(entry.factory());
  for (auto& module : extraModules) session->addModule(std::move(module));
  for (auto& [name, entry] : session->modules_) {
    // The bridge and a queue labelled with the module's name are given only once the set is final,
    // so a replaced module gets neither.
    entry.module->setBridge(bridge);
    entry.queue = std::make_unique<DispatchQueue>(name);
  }
  return session;
}

BridgeSession::~BridgeSession() { stop(); }

void BridgeSession::addModule(std::shared_ptr<BridgeModule> module) {
  if (!module) {
    Log::write("Bridge module list holds a null module; skipped");
    return;
  }
  std::string name = module->moduleName();
  modules_[name] = ModuleEntry{std::move(module), nullptr};
}

void BridgeSession::start() {
  EngineSignal::guard();
  thread_ = std::make_unique<ScriptThread>(kScriptThreadName);
  // load() runs on the new thread, not on the caller's.
  post([this] { load(); });
}

void BridgeSession::stop() {
  limits_->end();
  ScriptThread::LateEnd late;
  // Sets the flag that load() handed to the engine by reference; report() then logs whether the
  // late script ended.
  late.end = [this] { stopRequested_ = true; };
  late.report = [this](bool ended) {
    const long long after = ScriptThread::kLateAfter.count();
    if (ended) {
      Log::format("Script still running %lld s after its stop; it is ended: %s", after, bundleURL_.c_str());
    } else {
      Log::format("Script still running %lld s after its stop; it could not be ended within %lld s more: %s", after,
                  static_cast<long long>(ScriptThread::kEndAfterLate.count()), bundleURL_.c_str());
    }
  };
  if (thread_) thread_->stop([this] { engine_.reset(); }, std::move(late));
  for (auto& [name, entry] : modules_) entry.queue.reset();
}

// True on the JavaScript thread and inside any module method or exception report.
bool BridgeSession::isSessionThread() { return ScriptThread::isScriptThread() || moduleMethodDepth > 0; }

std::shared_ptr<BridgeModule> BridgeSession::module(const std::string& name) const {
  auto found = modules_.find(name);
  return found == modules_.end() ? nullptr : found->second.module;
}

// False when the session was never started or the thread refused the block.
bool BridgeSession::post(std::function<void()> block) { return thread_ && thread_->post(std::move(block)); }

bool BridgeSession::postToEngine(std::function<void(ScriptEngine&)> work) {
  return post([this, work = std::move(work)] {
    // Checked when the block runs, since dropEngine() or stop() may have reset the engine after
    // the post.
    if (engine_) work(*engine_);
  });
}

void BridgeSession::load() {
  engine_ = std::make_unique<ScriptEngine>(*this, stopRequested_);
  // The modules are defined before the bundle is evaluated, so its top-level code can already call
  // them.
  engine_->defineModules(moduleDefinitions());
  std::optional<std::string> source = readBundle();
  // A bundle that cannot be read counts as a failed load.
  bool succeeded = source && engine_->evaluateBundle(*source, bundleURL_);
  if (succeeded) {
    Log::format("Script bundle loaded: %s", bundleURL_.c_str());
  } else {
    Log::format("Script bundle failed to load: %s", bundleURL_.c_str());
  }
  std::shared_ptr<Bridge> bridge = bridge_.lock();
  if (!bridge) return;
  // Only the current session gets runs back; they run here on the JavaScript thread, after the
  // bridge's lock is released.
  for (const Bridge::ApplicationRun& run : bridge->sessionDidLoad(*this, succeeded)) {
    runApplicationNow(run.rootTag, run.moduleName, run.parametersJson);
  }
}

void BridgeSession::runApplicationNow(int rootTag, const std::string& moduleName, const std::string& parametersJson) {
  if (!engine_) return;
  std::optional<bool> found = engine_->runApplication(moduleName, parametersJson);
  // Only a definite false, meaning no registration under that name, is logged here.
  if (found && !*found) {
    Log::format("No application registered under \"%s\" (root tag %d)", moduleName.c_str(), rootTag);
  }
}

std::optional<std::string> BridgeSession::readBundle() const {
  std::optional<std::string> path = bundlePathOf(bundleURL_);
  if (!path) {
    Log::format("Script bundle address not supported: %s", bundleURL_.c_str());
    return std::nullopt;
  }
  if (!Files::exists(*path)) {
    Log::format("Script bundle not found: %s", path->c_str());
    return std::nullopt;
  }
  // A FIFO would block the session and a device would fill memory.
  LocalFile file = Files::readLocal(*path, kMaxBundleBytes);
  if (!file.contents) {
    Log::format("Script bundle cannot be read: %s: %s", path->c_str(), file.refusal.c_str());
    return std::nullopt;
  }
  if (!isUsableText(*file.contents, *path)) return std::nullopt;
  return file.contents;
}

bool BridgeSession::isUsableText(const std::string& source, const std::string& path) const {
  const size_t nul = source.find('\0');
  const std::optional<size_t> invalid = Utf8::firstInvalidByte(source);
  // Whichever fault comes first is reported: in "ab", NUL, then a bad byte, the NUL at byte 2
  // comes before the bad byte at 3, so the NUL is logged; without a NUL, nul is npos and any
  // invalid byte wins.
  if (invalid && *invalid < nul) {
    Log::format("Script bundle is not UTF-8 at byte %zu: %s", *invalid, path.c_str());
    return false;
  }
  if (nul != std::string::npos) {
    Log::format("Script bundle holds a NUL at byte %zu: %s", nul, path.c_str());
    return false;
  }
  return true;
}

std::string BridgeSession::moduleDefinitions() {
  Dictionary definitions;
  for (auto& [name, entry] : modules_) {
    Array methodNames;
    for (const ExportedMethod& method : entry.module->methods()) methodNames.push_back(method.scriptName());
    Value constants = entry.module->constantsToExport();
    // Unencodable constants are replaced by an empty dictionary for this module alone, so the rest
    // of the definitions still encode.
    if (!ScriptJson::encode(constants)) {
      Log::format("Constants of module %s have no JSON form; none are exported", name.c_str());
      constants = Dictionary();
    }
    definitions[name] = Dictionary{{"methods", methodNames}, {"constants", constants}};
  }
  return ScriptJson::encode(definitions).value_or("{}");
}

void BridgeSession::emitEvent(const std::string& name, const std::string& bodyJson) {
  postToEngine([name, bodyJson](ScriptEngine& engine) { engine.emitEvent(name, bodyJson); });
}

void BridgeSession::runApplication(int rootTag, const std::string& moduleName, const std::string& parametersJson) {
  post([this, rootTag, moduleName, parametersJson] { runApplicationNow(rootTag, moduleName, parametersJson); });
}

std::optional<Value> BridgeSession::evaluate(const std::string& source, double timeoutSeconds) {
  // The promise is shared with the block, so a block that runs after a timeout still has somewhere
  // to put its value.
  auto result = std::make_shared<std::promise<std::optional<Value>>>();
  std::future<std::optional<Value>> answer = result->get_future();
  bool posted = post([this, source, result] {
    result->set_value(engine_ ? engine_->evaluate(source) : std::nullopt);
  });
  if (!posted) return std::nullopt;
  // A timeout only ends the waiting; the posted evaluation still runs later.
  if (answer.wait_for(std::chrono::duration<double>(timeoutSeconds)) != std::future_status::ready) {
    Log::write("Script evaluation timed out");
    return std::nullopt;
  }
  return answer.get();
}

bool BridgeSession::callModule(const std::string& moduleName, const std::string& methodName, const Array& values,
                               const std::vector<int>& callbackIds) {
  std::string fullName = moduleName + "." + methodName;
  auto found = modules_.find(moduleName);
  const ExportedMethod* method = found == modules_.end() ? nullptr : found->second.module->methodNamed(methodName);
  if (!method) {
    Log::format("Script called %s, which no module exports", fullName.c_str());
    return false;
  }
  // Extra values are only logged; the call goes ahead.
  if (values.size() > method->parameterCount()) {
    Log::format("%s called with %zu arguments but takes %zu; the rest are ignored", fullName.c_str(),
                values.size(), method->parameterCount());
  }
  // Only ids above zero are callbacks: ids {0, 4, 9} mean two callbacks, at positions 1 and 2.
  const size_t callbackCount = std::count_if(callbackIds.begin(), callbackIds.end(), [](int id) { return id > 0; });
  // If the call's place is refused below, callbackPlaces goes out of scope and gives back every
  // callback place taken here.
  if (!limits_->takeCallbacks(callbackCount, fullName)) return false;
  std::vector<std::shared_ptr<void>> callbackPlaces;
  for (size_t i = 0; i < callbackCount; ++i) callbackPlaces.push_back(callbackPlace(limits_));
  std::shared_ptr<void> place = callPlace(limits_);
  if (!place) return false;  // the session ends
  ExportedMethod::Arguments arguments;
  arguments.values = values;
  // Sized to cover both lists, so callbacks[i] lines up with values[i].
  arguments.callbacks.resize(std::max(values.size(), callbackIds.size()));
  for (size_t i = 0; i < callbackIds.size(); ++i) {
    if (callbackIds[i] <= 0) continue;
    // The places are interchangeable, so taking them from the back is enough.
    arguments.callbacks[i] = makeCallback(callbackIds[i], fullName, std::move(callbackPlaces.back()));
    callbackPlaces.pop_back();
  }
  std::shared_ptr<BridgeModule> module = found->second.module;
  // The block holds the module, the call's place and the limits, so the place is given back once
  // the queue has run or dropped the block.
  found->second.queue->async([module, method, arguments = std::move(arguments), place, limits = limits_] {
    ModuleMethodScope scope(*limits);
    method->invoke(*module, arguments);
  });
  return true;
}

// The callback's place goes with the block that gives the function back to
// the script (or drops it): held in `place` until the callback is called
// or goes uncalled, then by that block alone.
Callback BridgeSession::makeCallback(int callbackId, const std::string& name, std::shared_ptr<void> place) {
  // Weak, so a callback kept by a module does not keep the session alive; once the session is
  // gone, the moved-out place drops and is given back.
  std::weak_ptr<BridgeSession> weakSession = weak_from_this();
  // Only one of the two functions below ever runs, once.
  auto held = std::make_shared<std::shared_ptr<void>>(std::move(place));
  auto release = [weakSession, callbackId, held] {
    // Moving out of *held empties it, so the place now lives only in the posted block.
    std::shared_ptr<void> taken = std::move(*held);
    if (auto session = weakSession.lock()) {
      session->postToEngine([callbackId, taken](ScriptEngine& engine) { engine.releaseCallback(callbackId); });
    }
  };
  auto deliver = [weakSession, callbackId, name, held, release](const Array& response) {
    std::optional<std::string> json = ScriptJson::encode(response);
    if (!json) {
      Log::format("Callback %s answer has no JSON form; it is dropped", name.c_str());
      // An answer that cannot be encoded is treated as an uncalled callback, so the script still
      // releases the function.
      release();
      return;
    }
    std::shared_ptr<void> taken = std::move(*held);
    if (auto session = weakSession.lock()) {
      session->postToEngine([callbackId, json = std::move(*json), taken](ScriptEngine& engine) {
        engine.invokeCallback(callbackId, json);
      });
    }
  };
  return Callback(deliver, release, name);
}

void BridgeSession::dropEngine() {
  // Reset on the JavaScript thread behind blocks already posted; postToEngine() blocks after it do
  // nothing.
  post([this] { engine_.reset(); });
}

void BridgeSession::reportException(bool fatal, const std::string& message, const std::string& stack) {
  // One id per report, including reports that are only logged.
  int exceptionId = nextExceptionId_++;
  auto found = modules_.find("ExceptionsModule");
  // A provider module named ExceptionsModule of another type fails the cast, and the exception is
  // only logged.
  auto manager = found == modules_.end() ? nullptr : std::dynamic_pointer_cast<ExceptionsModule>(found->second.module);
  if (!manager) {
    Log::format("%s script exception: %s", fatal ? "Fatal" : "Soft", message.c_str());
    return;
  }
  std::shared_ptr<void> place = callPlace(limits_);
  if (!place) return;  // the session ends
  Array frames = StackTrace::parse(stack);
  // Runs on the exceptions module's queue under a ModuleMethodScope, like any module method,
  // holding a call place until the block goes.
  found->second.queue->async([manager, fatal, message, frames, exceptionId, place, limits = limits_] {
    ModuleMethodScope scope(*limits);
    if (fatal) {
      manager->reportFatalException(message, frames, exceptionId);
    } else {
      manager->reportSoftException(message, frames, exceptionId);
    }
  });
}

}  // namespace platform
