// ModuleRegistry: the module classes the runtime knows, each added when its
// object file is loaded (a static initialiser made by
// BROOKMESH_EXPORT_MODULE). Every bridge makes one instance of each.
//
// A static library drops object files that nothing references, and with them
// their registrations: link module classes as an OBJECT library (as the app
// does) or with --whole-archive.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class BridgeModule;

class ModuleRegistry {
 public:
  using Factory = std::function<std::shared_ptr<BridgeModule>()>;
  struct Entry {
    std::string className;
    Factory factory;
  };

  // Adds a module class; a class name added again replaces the earlier one.
  // Returns true, so that it can initialise a static.
  static bool add(const std::string& className, Factory factory);
  static std::vector<Entry> entries();
};

}  // namespace platform

// Registers `ClassName`, a BridgeModule with a default constructor. Put it in
// the class's .cpp file, at namespace scope.
#define BROOKMESH_EXPORT_MODULE(ClassName)                                        \
  [[maybe_unused]] static const bool brookmeshModuleRegistered_##ClassName =     \
      ::platform::ModuleRegistry::add(#ClassName, [] {                            \
        return std::static_pointer_cast<::platform::BridgeModule>(std::make_shared<ClassName>()); \
      });
