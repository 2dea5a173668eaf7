#include "DeviceRoot.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace platform {

namespace {

std::mutex rootMutex;
std::string& rootPath = *new std::string();  // never destroyed: read until exit

// An unset and an empty variable mean the same, as the XDG rules say.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// "" when neither $HOME nor the password database names one.
std::string homeFolder() {
  std::string home = environment("HOME");
  if (!home.empty()) return home;
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

}  // namespace

std::string DeviceRoot::resolve(const std::string& commandLineRoot) {
  if (!commandLineRoot.empty()) return commandLineRoot;
  std::string fromEnvironment = environment("BROOKMESH_ROOT");
  if (!fromEnvironment.empty()) return fromEnvironment;
  std::string dataHome = environment("XDG_DATA_HOME");
  if (!dataHome.empty()) return dataHome + "/brookmesh";
  std::string home = homeFolder();
  return home.empty() ? "" : home + "/.local/share/brookmesh";
}

bool DeviceRoot::set(const std::string& path, std::string* error) {
  namespace fs = std::filesystem;
  auto fail = [&](const std::string& reason) {
    if (error) *error = "cannot use device root " + path + ": " + reason;
    return false;
  };
  if (path.empty()) return fail("no folder given");
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(ec.message());
  if (!fs::is_directory(path, ec)) return fail("not a folder");
  if (::access(path.c_str(), W_OK | X_OK) != 0) return fail(std::strerror(errno));
  // Absolute, so that a later change of working folder does not move the phone.
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return fail(ec.message());
  std::lock_guard<std::mutex> lock(rootMutex);
  rootPath = absolute.lexically_normal().string();
  while (rootPath.size() > 1 && rootPath.back() == '/') rootPath.pop_back();
  return true;
}

// Set once at start (and by tests between cases), read afterwards.
std::string DeviceRoot::path() {
  {
    std::lock_guard<std::mutex> lock(rootMutex);
    if (!rootPath.empty()) return rootPath;
  }
  return resolve("");
}

void DeviceRoot::reset() {
  std::lock_guard<std::mutex> lock(rootMutex);
  rootPath.clear();
}

}  // namespace platform
