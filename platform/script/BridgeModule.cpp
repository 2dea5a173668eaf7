/*
 * Names a module after its dynamic class and keeps its bridge as a weak pointer under a mutex of
 * its own. It also collects the methods that subclass constructors export, which callers then look
 * up by script name.
 */
#include "BridgeModule.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "Bridge.h"
#include "EventDispatcher.h"
#include "foundation/Log.h"

namespace platform {

namespace {

std::string demangledName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence the free(); on failure the mangled name
  // is used as it is.
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name ? name : type.name();
  std::free(name);
  return result;
}

std::string withoutNamespace(const std::string& qualifiedName) {
  size_t colons = qualifiedName.rfind("::");
  // E.g. "platform::FlowScoreService" gives "FlowScoreService"; a name without "::" is kept whole.
  return colons == std::string::npos ? qualifiedName : qualifiedName.substr(colons + 2);
}

}  // namespace

// typeid of *this gives the dynamic type, so each subclass gets its own name without overriding.
std::string BridgeModule::moduleName() const { return withoutNamespace(demangledName(typeid(*this))); }

Dictionary BridgeModule::constantsToExport() { return {}; }

void BridgeModule::setBridge(std::weak_ptr<Bridge> bridge) {
  std::lock_guard<std::mutex> lock(bridgeMutex_);
  bridge_ = std::move(bridge);
}

std::shared_ptr<Bridge> BridgeModule::bridge() const {
  std::lock_guard<std::mutex> lock(bridgeMutex_);
  // Null once the bridge is destroyed, so events sent by a stale module are dropped.
  return bridge_.lock();
}

const ExportedMethod* BridgeModule::methodNamed(const std::string& scriptName) const {
  // Linear scan in export order.
  for (const ExportedMethod& method : methods_) {
    if (method.scriptName() == scriptName) return &method;
  }
  return nullptr;
}

void BridgeModule::sendAppEvent(const std::string& name, const Value& body) const {
  if (auto current = bridge()) current->eventDispatcher().sendAppEvent(name, body);
}

void BridgeModule::sendDeviceEvent(const std::string& name, const Value& body) const {
  if (auto current = bridge()) current->eventDispatcher().sendDeviceEvent(name, body);
}

void BridgeModule::addMethod(ExportedMethod method) {
  size_t declared = ExportedMethod::signatureArgumentCount(method.signature());
  if (declared != method.parameterCount()) {
    // A mismatch is only logged; the method is still added.
    Log::format("Module method \"%s\" names %zu arguments but takes %zu", method.signature().c_str(),
                declared, method.parameterCount());
  }
  // Duplicates are found by script name, not by the whole signature.
  if (methodNamed(method.scriptName())) {
    Log::format("Module method \"%s\" is exported twice; the first one stays", method.scriptName().c_str());
    return;
  }
  methods_.push_back(std::move(method));
}

}  // namespace platform
