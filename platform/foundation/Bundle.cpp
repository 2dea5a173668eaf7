/*
 * Loads a Bundle: a folder path plus the Info.json dictionary read once at construction. main()
 * builds the shared main bundle from the running binary's folder on first use, and setMain
 * replaces it, both under one mutex.
 */
#include "Bundle.h"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "Files.h"
#include "Json.h"
#include "Log.h"

namespace platform {

namespace {

std::mutex mainMutex;
std::shared_ptr<Bundle> mainBundle;

// Without setMain the main bundle is the folder of the running binary, as on
// the phone the executable sits inside its bundle.
std::string executableFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Where /proc/self/exe cannot be read, falls back to the current folder ".".
  return ec ? std::string(".") : exe.parent_path().string();
}

Value readInfo(const std::string& bundlePath) {
  std::string infoPath = bundlePath + "/Info.json";
  auto text = Files::readText(infoPath);
  // A missing file gives an empty dictionary silently; a broken one is logged first.
  if (!text) return Value(Dictionary());
  Error error;
  auto info = Json::parse(*text, &error);
  if (!info || !info->isDictionary()) {
    Log::write("Bundle info file " + infoPath + " is broken: " + (info ? "not an object" : error.description));
    return Value(Dictionary());
  }
  return *info;
}

}  // namespace

std::shared_ptr<Bundle> Bundle::main() {
  std::lock_guard<std::mutex> lock(mainMutex);
  if (!mainBundle) mainBundle = std::make_shared<Bundle>(executableFolder());
  return mainBundle;
}

void Bundle::setMain(const std::string& path) {
  // Built before taking the lock, so callers of main() do not wait on reading Info.json.
  auto bundle = std::make_shared<Bundle>(path);
  std::lock_guard<std::mutex> lock(mainMutex);
  mainBundle = std::move(bundle);
}

Bundle::Bundle(std::string path) : path_(std::move(path)), info_(readInfo(path_)) {}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type) const {
  if (name.empty()) return std::nullopt;
  // For example, name "icon" with type "png" gives <path>/icon.png, and an empty type adds no dot.
  std::string path = path_ + "/" + name + (type.empty() ? "" : "." + type);
  if (!Files::exists(path)) return std::nullopt;
  return path;
}

std::string Bundle::bundleIdentifier() const { return info_["CFBundleIdentifier"].text(); }

std::string Bundle::shortVersion() const { return info_["CFBundleShortVersionString"].text(); }

}  // namespace platform
