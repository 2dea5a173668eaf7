// BridgeModule: the base class of a native module that the script layer
// calls. A module class registers itself with BROOKMESH_EXPORT_MODULE (see
// ModuleRegistry.h); the runtime makes one instance per bridge with its
// default constructor, hands it the bridge through setBridge() right after,
// and runs its exported methods one at a time on a serial queue labelled with
// the module's name.
//
//   class FlowScoreService : public platform::BridgeModule {
//    public:
//     FlowScoreService() { exportMethod("setFlowScore:(float)score", &FlowScoreService::setFlowScore); }
//     void setFlowScore(float score);
//   };
//   BROOKMESH_EXPORT_MODULE(FlowScoreService)
//
// Argument types follow ArgumentConversion.h; a `Callback` parameter takes a
// script function.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ArgumentConversion.h"
#include "Callback.h"
#include "ExportedMethod.h"
#include "foundation/Value.h"

namespace platform {

class Bridge;

class BridgeModule {
 public:
  BridgeModule() = default;
  virtual ~BridgeModule() = default;
  BridgeModule(const BridgeModule&) = delete;
  BridgeModule& operator=(const BridgeModule&) = delete;

  // The name under which the script layer sees the module: the class name
  // (without its namespace) unless a subclass says otherwise.
  virtual std::string moduleName() const;
  // Constants the script layer reads as Bridge.constants.<moduleName>;
  // called once per load, on the JavaScript thread.
  virtual Dictionary constantsToExport();

  // Called by the runtime right after creating the module. A subclass that
  // overrides it calls this first.
  virtual void setBridge(std::weak_ptr<Bridge> bridge);
  // The module's bridge, or null when it is gone.
  std::shared_ptr<Bridge> bridge() const;

  const std::vector<ExportedMethod>& methods() const { return methods_; }
  const ExportedMethod* methodNamed(const std::string& scriptName) const;

  // Events through the bridge's event dispatcher; dropped when the bridge is
  // gone. `body` is null or a dictionary.
  void sendAppEvent(const std::string& name, const Value& body = Value()) const;
  void sendDeviceEvent(const std::string& name, const Value& body = Value()) const;

 protected:
  // Declares an exported method (see the file comment). Call from the
  // subclass's constructor.
  template <typename Module, typename... Parameters>
  void exportMethod(std::string signature, void (Module::*method)(Parameters...));

 private:
  template <typename T>
  static T argumentAt(const ExportedMethod::Arguments& arguments, size_t index);
  void addMethod(ExportedMethod method);

  std::vector<ExportedMethod> methods_;
  mutable std::mutex bridgeMutex_;
  std::weak_ptr<Bridge> bridge_;
};

template <typename T>
T BridgeModule::argumentAt(const ExportedMethod::Arguments& arguments, size_t index) {
  if constexpr (std::is_same_v<T, Callback>) {
    return arguments.callback(index);
  } else {
    return ArgumentConversion<T>::convert(arguments.value(index));
  }
}

template <typename Module, typename... Parameters>
void BridgeModule::exportMethod(std::string signature, void (Module::*method)(Parameters...)) {
  static_assert(std::is_base_of_v<BridgeModule, Module>, "exported methods belong to a BridgeModule");
  auto invoker = [method](BridgeModule& module, const ExportedMethod::Arguments& arguments) {
    [&]<size_t... Index>(std::index_sequence<Index...>) {
      (static_cast<Module&>(module).*method)(
          argumentAt<std::remove_cvref_t<Parameters>>(arguments, Index)...);
    }(std::index_sequence_for<Parameters...>{});
  };
  addMethod(ExportedMethod(std::move(signature), sizeof...(Parameters), std::move(invoker)));
}

}  // namespace platform
