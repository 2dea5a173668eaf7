#include "ModuleRegistry.h"

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

// Function-local, so that registrations from static initialisers in other
// files find it made whatever the order of initialisation.
struct Registry {
  std::mutex mutex;
  std::vector<ModuleRegistry::Entry> entries;
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: used until exit
  return *instance;
}

}  // namespace

bool ModuleRegistry::add(const std::string& className, Factory factory) {
  Registry& shared = registry();
  std::lock_guard<std::mutex> lock(shared.mutex);
  auto existing = std::find_if(shared.entries.begin(), shared.entries.end(),
                               [&](const Entry& entry) { return entry.className == className; });
  if (existing != shared.entries.end()) {
    existing->factory = std::move(factory);
  } else {
    shared.entries.push_back({className, std::move(factory)});
  }
  return true;
}

std::vector<ModuleRegistry::Entry> ModuleRegistry::entries() {
  Registry& shared = registry();
  std::lock_guard<std::mutex> lock(shared.mutex);
  return shared.entries;
}

}  // namespace platform
