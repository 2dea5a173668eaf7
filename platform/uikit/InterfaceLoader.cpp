/*
 * Keeps two name-keyed registries behind one mutex: interface builders and view factories. A load
 * copies the builder out under the lock and runs it unlocked, so a builder can call makeView,
 * which takes the same lock, without deadlocking. After the builder runs, the interface must have
 * an owner controller; only then is everything it made woken.
 */
#include "InterfaceLoader.h"

#include <map>
#include <mutex>

#include "foundation/Log.h"

namespace platform {

namespace {

// Registration may happen from static initialisers of any thread; loading
// happens on the main thread.
std::mutex registryMutex;

// A function-local static is built on first use, so a registration from another file's static
// initialiser finds the map ready.
std::map<std::string, InterfaceLoader::Builder>& interfaces() {
  static std::map<std::string, InterfaceLoader::Builder> map;
  return map;
}

std::map<std::string, InterfaceLoader::ViewFactory>& viewClasses() {
  static std::map<std::string, InterfaceLoader::ViewFactory> map;
  return map;
}

}  // namespace

void InterfaceLoader::registerInterface(const std::string& name, Builder builder) {
  std::lock_guard<std::mutex> lock(registryMutex);
  // Registering a name again replaces the earlier builder.
  interfaces()[name] = std::move(builder);
}

bool InterfaceLoader::hasInterface(const std::string& name) {
  std::lock_guard<std::mutex> lock(registryMutex);
  return interfaces().count(name) > 0;
}

std::shared_ptr<UIViewController> InterfaceLoader::load(const std::string& name,
                                                        std::shared_ptr<UIViewController> owner) {
  // A copy, so the builder still runs after the lock is released.
  Builder builder;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto found = interfaces().find(name);
    if (found != interfaces().end()) builder = found->second;
  }
  if (!builder) {
    Log::format("Could not load the interface named \"%s\".", name.c_str());
    return nullptr;
  }
  InterfaceBuilder context(std::move(owner));
  builder(context);
  // When neither the caller nor the builder set an owner, nothing is woken and the objects made
  // are dropped with the builder context.
  if (!context.owner()) {
    Log::format("The interface \"%s\" made no view controller.", name.c_str());
    return nullptr;
  }
  context.awakeAll();
  return context.owner();
}

void InterfaceLoader::registerViewClass(const std::string& className, ViewFactory factory) {
  std::lock_guard<std::mutex> lock(registryMutex);
  viewClasses()[className] = std::move(factory);
}

std::shared_ptr<UIView> InterfaceLoader::makeView(const std::string& className, const NSCoder& coder) {
  ViewFactory factory;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto found = viewClasses().find(className);
    if (found != viewClasses().end()) factory = found->second;
  }
  // An unregistered class name gives nullptr; InterfaceBuilder::makeView logs it.
  return factory ? factory(coder) : nullptr;
}

}  // namespace platform
