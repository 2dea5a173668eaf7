#include "URLOpener.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "DeviceProfile.h"
#include "URLHandoff.h"
#include "foundation/DeviceRoot.h"
#include "foundation/Log.h"

namespace platform {

namespace {

std::mutex binaryMutex;
std::string binaryOverride;

std::mutex appHandlerMutex;
std::shared_ptr<const std::function<void(const std::string&)>> appHandler;

std::shared_ptr<const std::function<void(const std::string&)>> currentAppHandler() {
  std::lock_guard<std::mutex> lock(appHandlerMutex);
  return appHandler;
}

std::string runningBinaryFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// The streams of a started app: nothing of the opener's (a terminal, a pipe
// that a reader waits on to close), its log in a file of the root.
struct ChildStreams {
  const char* logPath;
};

// Between fork and exec only async-signal-safe calls are made.
void resetSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &defaultAction, nullptr);
}

void redirectStreams(const ChildStreams& streams) {
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  int log = open(streams.logPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
  }
  if (log >= 0) {
    dup2(log, STDERR_FILENO);
  } else if (null >= 0) {
    dup2(null, STDERR_FILENO);
  }
}

[[noreturn]] void execDetachedChild(int reportFd, char* const argv[], const ChildStreams& streams) {
  setsid();
  pid_t grandchild = fork();
  if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
  resetSignals();
  redirectStreams(streams);
  // The app finds everything by absolute path; staying in the opener's
  // folder would only keep that folder busy.
  int ignored = chdir("/");
  (void)ignored;
  // Descriptors the caller left open for its own use stay with the caller.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  execv(argv[0], argv);
  int error = errno;
  ssize_t written = write(reportFd, &error, sizeof error);
  (void)written;
  _exit(127);
}

// Starts argv detached from this process (the process is not our child, so
// it leaves no zombie). True once exec has succeeded, which the closing of
// the close-on-exec pipe tells.
bool spawnDetached(const std::vector<std::string>& args, const std::string& logPath, int* execError) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ChildStreams streams{logPath.c_str()};

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *execError = errno;
    return false;
  }
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    execDetachedChild(report[1], argv.data(), streams);
  }
  close(report[1]);
  if (child < 0) {
    *execError = errno;
    close(report[0]);
    return false;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    *execError = EAGAIN;
    return false;
  }
  *execError = n == static_cast<ssize_t>(sizeof error) ? error : 0;
  return n == 0;
}

bool startApp(const std::string& url) {
  std::vector<std::string> args{URLOpener::appBinaryPath(), "--root", DeviceRoot::path(), url};
  int error = 0;
  if (!spawnDetached(args, URLOpener::appLogPath(), &error)) {
    Log::format("openURL: cannot start %s: %s", args[0].c_str(), strerror(error));
    return false;
  }
  Log::format("openURL: started %s with %s", args[0].c_str(), url.c_str());
  return true;
}

// The rules of a handed-over URL hold inside the app too.
std::string whyNotHandedOver(const std::string& url) {
  if (url.size() > URLHandoff::kMaxURLBytes) {
    return "the URL is over " + std::to_string(URLHandoff::kMaxURLBytes) + " bytes";
  }
  std::string why = URLHandoff::whyNotAURL(url);
  return why.empty() ? why : "not a URL: " + why;
}

// The running app takes the URL: this process itself when it is the app,
// else the one listening on the root; without one, an app is started with it.
bool openInApp(const std::string& url) {
  std::string error;
  if (auto handler = currentAppHandler()) {
    error = whyNotHandedOver(url);
    if (error.empty()) {
      (*handler)(url);
      Log::format("openURL: handed %s to the running app", url.c_str());
      return true;
    }
    Log::format("openURL: the running app did not take %s: %s", url.c_str(), error.c_str());
    return false;
  }
  switch (URLHandoff::send(url, &error)) {
    case URLHandoff::SendResult::Delivered:
      Log::format("openURL: handed %s to the running app", url.c_str());
      return true;
    case URLHandoff::SendResult::NoApp:
      return startApp(url);
    case URLHandoff::SendResult::Refused:
    case URLHandoff::SendResult::Failed:
      break;
  }
  Log::format("openURL: the running app did not take %s: %s", url.c_str(), error.c_str());
  return false;
}

}  // namespace

std::string URLOpener::schemeOf(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return "";
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = url[i];
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

bool URLOpener::canOpenURL(const std::string& url) {
  std::string scheme = schemeOf(url);
  if (scheme.empty()) return false;
  return scheme == kAppScheme || DeviceProfile::current()->isSchemeInstalled(scheme);
}

bool URLOpener::openURL(const std::string& url) {
  std::string scheme = schemeOf(url);
  if (scheme == kAppScheme) return openInApp(url);
  if (!scheme.empty() && DeviceProfile::current()->isSchemeInstalled(scheme)) {
    Log::format("openURL: opened %s", url.c_str());
    return true;
  }
  Log::format("openURL: no app opens %s", url.c_str());
  return false;
}

void URLOpener::setAppURLHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(appHandlerMutex);
  appHandler = handler ? std::make_shared<const std::function<void(const std::string&)>>(std::move(handler)) : nullptr;
}

void URLOpener::setAppBinaryForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(binaryMutex);
  binaryOverride = path;
}

std::string URLOpener::appLogPath() { return DeviceRoot::path() + "/brookmesh.log"; }

std::string URLOpener::appBinaryPath() {
  {
    std::lock_guard<std::mutex> lock(binaryMutex);
    if (!binaryOverride.empty()) return binaryOverride;
  }
  return runningBinaryFolder() + "/brookmesh";
}

}  // namespace platform
