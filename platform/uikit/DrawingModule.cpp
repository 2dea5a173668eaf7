/*
 * Locates the drawing module beside the file holding this code, opens it with dlopen, and gets its
 * DrawingModule from the exported entry function. Loading is tried only once per process. A
 * failure logs one line and leaves shared() returning nullptr from then on.
 */
#include "DrawingModule.h"

#include <dlfcn.h>

#include <mutex>

#include "foundation/Log.h"

namespace platform {

namespace {

constexpr const char* kModuleFile = "libBrookmeshDrawing.so";

// The module sits beside the binary or library that holds this code.
std::string modulePath() {
  Dl_info info{};
  // dladdr on a function of this code gives the path of the binary or library holding it. The bare
  // file name is the fallback, letting dlopen search its usual paths.
  if (dladdr(reinterpret_cast<void*>(&DrawingModule::shared), &info) == 0 || info.dli_fname == nullptr) {
    return kModuleFile;
  }
  std::string self = info.dli_fname;
  size_t slash = self.rfind('/');
  // For example, "/opt/app/bin/tool" gives "/opt/app/bin/libBrookmeshDrawing.so".
  return slash == std::string::npos ? kModuleFile : self.substr(0, slash + 1) + kModuleFile;
}

DrawingModule* load() {
  const std::string path = modulePath();
  // RTLD_NOW resolves every symbol at load, so missing dependencies fail here rather than in the
  // middle of a draw.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    Log::format("Drawing module %s could not be loaded: %s", path.c_str(), dlerror());
    return nullptr;
  }
  using Entry = DrawingModule* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, "brookmeshDrawingModule"));
  if (entry == nullptr) {
    Log::format("Drawing module %s has no entry point", path.c_str());
    return nullptr;
  }
  return entry();
}

}  // namespace

DrawingModule* DrawingModule::shared() {
  static std::once_flag once;
  static DrawingModule* module = nullptr;
  // call_once runs load only once, even when it fails, so a missing module is never retried.
  std::call_once(once, [] { module = load(); });
  return module;
}

}  // namespace platform
