#include "Container.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "DeviceRoot.h"
#include "Log.h"

namespace platform {

namespace {

std::mutex containerMutex;
std::string& currentIdentifier = *new std::string();  // never destroyed: read until exit

void makeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) Log::write("Cannot create folder " + path + ": " + ec.message());
}

}  // namespace

void Container::setCurrent(const std::string& bundleIdentifier) {
  {
    std::lock_guard<std::mutex> lock(containerMutex);
    currentIdentifier = bundleIdentifier;
  }
  makeFolder(documentsPath());
  makeFolder(cachesPath());
  makeFolder(preferencesPath());
}

const std::string& Container::bundleIdentifier() {
  std::lock_guard<std::mutex> lock(containerMutex);
  return currentIdentifier;
}

std::string Container::homePath() { return DeviceRoot::path() + "/containers/" + bundleIdentifier(); }

std::string Container::documentsPath() { return homePath() + "/Documents"; }

std::string Container::cachesPath() { return homePath() + "/Library/Caches"; }

std::string Container::preferencesPath() { return homePath() + "/Library/Preferences"; }

std::string Container::groupPath(const std::string& groupIdentifier) {
  std::string path = DeviceRoot::path() + "/groups/" + groupIdentifier;
  makeFolder(path);
  return path;
}

}  // namespace platform
