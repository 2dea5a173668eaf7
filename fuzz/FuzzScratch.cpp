/*
 * Builds, once per process, the scratch place fuzz targets run in: a fresh folder under /dev/shm
 * when writable, else TMPDIR or /tmp, becomes the device root, the app's container is selected,
 * and a Brookmesh.app folder inside becomes the main bundle. get() holds the only instance as a
 * function-local static, so the constructor runs on the first call alone. The folder path is
 * copied to a file-level string for the exit handler that deletes it.
 */
#include "FuzzScratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "foundation/DeviceRoot.h"
#include "foundation/Log.h"

namespace {

constexpr const char* kAppIdentifier = "com.zandorveth.Brookmesh";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "fuzz scratch: %s\n", what.c_str());
  std::abort();
}

std::string temporaryFolder() {
  struct stat st;
  // /dev/shm is chosen only when it is a directory this process can write; an empty TMPDIR counts
  // as unset.
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

std::string scratchRoot;

void removeScratch() {
  std::error_code ec;
  if (!scratchRoot.empty()) std::filesystem::remove_all(scratchRoot, ec);
}

}  // namespace

void fuzzCheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

const FuzzScratch& FuzzScratch::get() {
  static const FuzzScratch scratch;
  return scratch;
}

FuzzScratch::FuzzScratch() {
  platform::Log::setQuiet(true);
  std::string pattern = temporaryFolder() + "/brookmesh-fuzz.XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern then holds the made folder's path.
  if (!::mkdtemp(pattern.data())) die("cannot make a folder from " + pattern);
  root_ = pattern;
  scratchRoot = root_;
  // atexit handlers take no arguments, so removeScratch reads the file-level copy set just above.
  std::atexit(removeScratch);
  std::string error;
  if (!platform::DeviceRoot::set(root_, &error)) die(error);
  if (!platform::Container::setCurrent(kAppIdentifier, &error)) die(error);
  appBundle_ = root_ + "/Brookmesh.app";
  std::error_code ec;
  std::filesystem::create_directories(appBundle_, ec);
  if (ec) die("cannot make " + appBundle_ + ": " + ec.message());
  platform::Bundle::setMain(appBundle_);
}

void FuzzScratch::writeFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) die("cannot write " + path);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    // A write returning zero also aborts, so the loop cannot spin; short writes resume from done.
    if (n <= 0) die("cannot write " + path);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

void FuzzScratch::emptyFolder(const std::string& path) {
  std::error_code ec;
  // Listing errors end the loop and failed removals are ignored, so this never aborts and may
  // leave entries behind.
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code removeError;
    std::filesystem::remove_all(it->path(), removeError);
  }
}
