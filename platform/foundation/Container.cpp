/*
 * Keeps the current bundle identifier under a mutex and derives each container path from it on
 * every call, below the device root. setCurrent stores the identifier and then creates Documents,
 * Caches and Preferences, stopping at the first failure, while groupPath creates its folder on
 * request and only logs a failure.
 */
#include "Container.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "DeviceRoot.h"
#include "Log.h"

namespace platform {

namespace {

std::mutex containerMutex;
std::string& currentIdentifier = *new std::string();  // never destroyed: read until exit

bool makeFolder(const std::string& path, std::string* error = nullptr) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  std::string reason = ec ? ec.message() : "";
  // A path that exists but is not a directory fails here even when create_directories reported
  // nothing.
  if (!ec && !std::filesystem::is_directory(path, ec)) reason = "not a folder";
  // Requires write and search permission, since files are later created inside the folder.
  if (reason.empty() && ::access(path.c_str(), W_OK | X_OK) != 0) reason = std::strerror(errno);
  if (reason.empty()) return true;
  // A caller that asks for the reason reports it itself, in its own words.
  if (error) {
    *error = "cannot create folder " + path + ": " + reason;
  } else {
    Log::write("Cannot create folder " + path + ": " + reason);
  }
  return false;
}

}  // namespace

bool Container::setCurrent(const std::string& bundleIdentifier, std::string* error) {
  {
    std::lock_guard<std::mutex> lock(containerMutex);
    currentIdentifier = bundleIdentifier;
  }
  // The && chain short-circuits: after the first failure the later folders are not attempted, and
  // error holds that one reason.
  return makeFolder(documentsPath(), error) && makeFolder(cachesPath(), error) && makeFolder(preferencesPath(), error);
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
