#include "DeviceRoot.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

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

// What is wrong with a folder of the root, as `st` describes it; "" when
// nothing is.
std::string folderProblem(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != ::geteuid()) {
    return "owned by user " + std::to_string(st.st_uid) + ", not by user " + std::to_string(::geteuid());
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by group or others";
  return "";
}

// "" when `path` is missing or private; what is wrong otherwise.
std::string pathProblem(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? "" : std::strerror(errno);
  }
  if (!S_ISLNK(st.st_mode)) return folderProblem(st);
  std::error_code ec;
  std::string target = std::filesystem::read_symlink(path, ec).string();
  if (::stat(path.c_str(), &st) != 0) return "a link to " + target + ", which cannot be reached: " + std::strerror(errno);
  std::string problem = folderProblem(st);
  return problem.empty() ? "" : "a link to " + target + ", which is " + problem;
}

// `folder` and each folder between the root and it, the root excluded.
std::vector<std::string> foldersBetween(const std::string& root, const std::string& folder) {
  std::vector<std::string> folders;
  if (folder.size() <= root.size() || folder.compare(0, root.size(), root) != 0 || folder[root.size()] != '/') {
    return folders;
  }
  for (size_t slash = folder.find('/', root.size() + 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    folders.push_back(folder.substr(0, slash));
  }
  folders.push_back(folder);
  return folders;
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
  // Only the root itself is made private; folders above it are the user's.
  if (!fs::exists(path, ec)) {
    fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
    ec.clear();
  }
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

bool DeviceRoot::checkPrivate(const std::vector<std::string>& folders, std::string* error) {
  const std::string root = path();
  std::vector<std::string> checked{root};
  for (const std::string& folder : folders) {
    for (std::string& between : foldersBetween(root, folder)) checked.push_back(std::move(between));
  }
  for (const std::string& folder : checked) {
    std::string problem = pathProblem(folder);
    if (problem.empty()) continue;
    if (error) *error = "unsafe device root: " + folder + " is " + problem;
    return false;
  }
  return true;
}

bool DeviceRoot::isPrivateFolder(int fd, std::string* problem) {
  struct stat st;
  std::string found = ::fstat(fd, &st) == 0 ? folderProblem(st) : std::strerror(errno);
  if (problem) *problem = found;
  return found.empty();
}

std::string DeviceRoot::pinnedPath(const std::string& folder) {
  // Opened once per folder and kept for the process's life.
  static std::mutex pinnedMutex;
  static std::map<std::string, int>& pinned = *new std::map<std::string, int>();
  std::lock_guard<std::mutex> lock(pinnedMutex);
  auto found = pinned.find(folder);
  if (found != pinned.end()) return "/proc/self/fd/" + std::to_string(found->second);
  bool linked = false;
  for (const std::string& between : foldersBetween(path(), folder)) {
    struct stat st;
    linked = linked || (::lstat(between.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  }
  if (!linked) return folder;
  int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return folder;
  pinned[folder] = fd;
  return "/proc/self/fd/" + std::to_string(fd);
}

void DeviceRoot::reset() {
  std::lock_guard<std::mutex> lock(rootMutex);
  rootPath.clear();
}

}  // namespace platform
