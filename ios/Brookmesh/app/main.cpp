// brookmesh: the app.
//
//   brookmesh [--root DIR] [--launch-notification FILE] [URL]
//
// Launches the app on the device root, makes it active and runs the main run
// loop until SIGINT, SIGTERM or SIGHUP, which end the process with status 0 at
// any moment, start-up included. SIGUSR1 and SIGUSR2 are logged and ignored,
// SIGPIPE is ignored. SIGTSTP sends the app to the background and then
// stops the process; SIGCONT makes it active again; whichever of the two came
// last wins. A URL is handed to the app's URL-opening callback after launch;
// FILE holds a remote notification (a JSON object) that the app is launched
// with, and which is then delivered once more as the system does after such
// a launch. A bad command line, notification file or root ends it with
// status 2 and one line; limits (address space, stack) it cannot run under
// end it with status 1 and one line.
//
// One app runs per device root: the app holds the root's app lock for its
// life and takes URLs from other processes on the root. A second `brookmesh`
// on the root hands its URL (if any) to the running app instead, and exits
// with status 0 and one line.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "AppDelegate.h"
#include "DatabaseManager.h"
#include "FlowCountModel.h"
#include "FlowStatisticModel.h"
#include "device/AppLock.h"
#include "device/Keychain.h"
#include "device/URLHandoff.h"
#include "device/URLOpener.h"
#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "foundation/DeviceRoot.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/ProcessStart.h"
#include "foundation/ProgramStart.h"
#include "foundation/RunLoop.h"
#include "foundation/Settings.h"
#include "services/PushClient.h"
#include "services/PushInbox.h"
#include "uikit/UIApplication.h"

using platform::Log;
using platform::RunLoop;
using platform::UIApplication;

namespace {

constexpr const char* kBundleIdentifier = "com.zandorveth.Brookmesh";
constexpr int kHandoffFailed = 1;
// The script engine reserves most of this at its start (measured: a little
// over 5.5 GiB), whatever the script does.
constexpr rlim_t kAddressSpaceNeeded = rlim_t{6} << 30;
// The main thread's stack is fixed by RLIMIT_STACK (other threads get their
// own); start-up overflows it below about 100 KiB.
constexpr rlim_t kMainStackNeeded = rlim_t{256} << 10;
// How long a second launch waits for the running app to listen for URLs. The
// app listens right after taking the lock, so only an app still starting
// makes it wait at all.
constexpr auto kListenWait = std::chrono::seconds(5);
constexpr auto kListenRetry = std::chrono::milliseconds(20);

struct Options {
  std::optional<std::string> root;
  std::string launchNotificationFile;
  std::string url;
};

// Set once the app has launched: until then a termination signal ends the
// process at once, whatever the main thread is doing.
std::atomic<bool> launched{false};
// Set once this process holds the root and serves its URL socket: only then
// is the socket's name its own to remove at the end.
std::atomic<bool> servesSocket{false};

void removeSocket() {
  if (servesSocket) ::unlink(platform::URLHandoff::socketPath().c_str());
}

// The app bundle sits beside the binary.
std::string appBundlePath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::current_path() : exe.parent_path()).string() + "/Brookmesh.app";
}

std::optional<platform::Dictionary> readLaunchNotification(const std::string& path, std::string* error) {
  platform::LocalFile file = platform::Files::readLocal(path);
  if (!file.contents) {
    *error = "cannot read the launch notification " + path + ": " + file.refusal;
    return std::nullopt;
  }
  auto value = platform::Json::parse(*file.contents);
  if (!value || !value->isDictionary()) {
    *error = "the launch notification " + path + " does not hold a JSON object";
    return std::nullopt;
  }
  return value->dictionary();
}

// The main thread's word to the signal thread that the app is in the
// background and the process may stop; it carries the SIGTSTP's ticket.
int readyToStopSignal() { return SIGRTMIN + 1; }

bool isPending(int signal) {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
}

void logSamplingState(const char* appState) {
  const bool sampling = FlowStatisticModel::shareInstance()->checkTimer() != nullptr;
  Log::format("%s; traffic sampling %s", appState, sampling ? "running" : "stopped");
}

// Runs `block` on the main thread once the app has launched and become
// active. UIApplicationMain queues the launch; a block that runs before it
// goes back into the queue, behind the launch, keeping its order.
void performAfterLaunch(std::function<void()> block) {
  RunLoop::main().perform([block = std::move(block)]() mutable {
    if (UIApplication::sharedApplication().delegate() == nullptr) {
      performAfterLaunch(std::move(block));
      return;
    }
    block();
  });
}

// The background callback first; then the signal thread stops the process.
void enterBackground(unsigned ticket) {
  UIApplication::sharedApplication().enterBackground();
  logSamplingState("in the background");
  // The log's writer thread stops with the process; what was logged before
  // the stop is to be read while it lasts.
  Log::flush();
  sigqueue(getpid(), readyToStopSignal(), sigval{static_cast<int>(ticket)});
}

void becomeActive() {
  UIApplication::sharedApplication().becomeActive();
  logSamplingState("active");
}

// After launch the end starts here, whatever the main thread has queued:
// its run loop stops after the pass under way, and the end's time limit runs
// from the signal.
void end(platform::ProgramStart& programStart, int signal) {
  if (!launched) {
    // Start-up may be anywhere, even waiting on the main thread; nothing is
    // kept in memory that the process would have to write first.
    Log::format("%s received during start-up; ending", strsignal(signal));
    removeSocket();
    platform::ProgramStart::exitNow(0);
  }
  Log::format("%s received; ending", strsignal(signal));
  programStart.beginEnd(0);
  RunLoop::main().stop();
}

// The process's signals, taken one at a time on the signal thread (they are
// blocked in every thread). This thread never waits for the main thread, so
// a termination signal is always taken; after it, no further signal is.
//
// The last of SIGTSTP and SIGCONT wins: each SIGTSTP gets a ticket, and the
// process stops only if no SIGCONT came after the SIGTSTP of the ticket. The
// stop is made here, by the one thread that takes SIGCONT, so no SIGCONT can
// be taken between the check and the stop; one still pending is seen, and
// would be thrown away by the stop otherwise.
unsigned lifecycleSignals = 0;  // signal thread only

bool handleSignal(platform::ProgramStart& programStart, int signal, const siginfo_t& info) {
  if (signal == readyToStopSignal()) {
    const bool lastIsStop = static_cast<unsigned>(info.si_value.sival_int) == lifecycleSignals;
    if (lastIsStop && !isPending(SIGCONT)) kill(getpid(), SIGSTOP);
    return true;
  }
  if (platform::ProcessStart::endsProcess(signal)) {
    end(programStart, signal);
    return false;
  }
  if (platform::ProcessStart::isIgnoredNotice(signal)) {
    Log::format("%s received; ignored", strsignal(signal));
    return true;
  }
  switch (signal) {
    case SIGTSTP: {
      const unsigned ticket = ++lifecycleSignals;
      RunLoop::main().perform([ticket] { enterBackground(ticket); });
      break;
    }
    case SIGCONT:
      ++lifecycleSignals;
      RunLoop::main().perform(becomeActive);
      break;
  }
  return true;
}

// Logs each stored traffic sample, so that the process shows its sampling;
// the sampler says once when samples cannot be stored. A root removed under
// the app ends it here, at once: every later sample, and the orderly end
// itself, would write into a root that no longer exists.
class SampleLogger : public FlowStatisticModelDelegate {
 public:
  void didGetFlowCount(FlowStatisticModel& model) override {
    if (platform::AppLock::rootRemoved()) {
      Log::format("the device root %s was removed; ending", platform::DeviceRoot::path().c_str());
      platform::ProgramStart::exitNow(platform::ProgramStart::kCannotRunHere);
    }
    if (!model.lastSampleStored()) return;
    Log::format("traffic sample taken: Wi-Fi counters %s, cellular counters %s", model.wifiFlowCount().c_str(),
                model.cellFlowCount().c_str());
  }
};

// As the system opens a URL in the app: through the application object to
// the delegate's URL-opening callback, on the main thread, after launch.
void openURLAfterLaunch(const std::string& url) {
  performAfterLaunch([url] {
    bool handled = UIApplication::sharedApplication().handleOpenURL(url, "", platform::Value());
    Log::format("opened %s: %s", url.c_str(), handled ? "handled" : "not handled");
  });
}

// After a launch by a remote notification the system delivers that
// notification once more, through the fetch-completion callback.
void deliverLaunchNotificationAfterLaunch(const platform::Dictionary& notification) {
  performAfterLaunch([notification] {
    UIApplication::sharedApplication().deliverRemoteNotification(notification,
                                                                 [](platform::UIBackgroundFetchResult) {});
  });
}

// Another app holds the root: it gets the URL, and this process ends.
int handOverToRunningApp(const Options& options, const std::string& rootPath) {
  const std::string root = platform::Log::escaped(rootPath);
  const std::string unused = options.launchNotificationFile.empty() ? "" : "; the launch notification is not delivered";
  if (options.url.empty()) {
    std::printf("brookmesh: the app already runs on device root %s%s\n", root.c_str(), unused.c_str());
    return 0;
  }
  const auto deadline = std::chrono::steady_clock::now() + kListenWait;
  for (;;) {
    std::string error;
    platform::URLHandoff::SendResult result = platform::URLHandoff::send(options.url, &error);
    if (result == platform::URLHandoff::SendResult::Delivered) {
      std::printf("brookmesh: handed the URL to the app running on device root %s%s\n", root.c_str(), unused.c_str());
      return 0;
    }
    if (result != platform::URLHandoff::SendResult::NoApp || std::chrono::steady_clock::now() > deadline) {
      Log::writeMessage("brookmesh: the app running on device root " + root + " did not take the URL: " +
                        Log::escaped(error));
      return kHandoffFailed;
    }
    std::this_thread::sleep_for(kListenRetry);
  }
}

// Takes the root for this process, or hands over to the app that has it.
// Returns the exit status when this process is not to run the app.
std::optional<int> claimRoot(const platform::ProgramStart& programStart, const Options& options,
                             const std::string& root) {
  std::string error;
  switch (platform::AppLock::acquire(&error)) {
    case platform::AppLock::Result::Acquired:
      // The app's own URLs opened in this process stay in it, whether or
      // not other processes can reach it.
      platform::URLOpener::setAppURLHandler(openURLAfterLaunch);
      break;
    case platform::AppLock::Result::HeldByAnother:
      return handOverToRunningApp(options, root);
    case platform::AppLock::Result::Failed:
      return programStart.usageError("unusable device root " + root + ": " + error);
  }
  if (platform::URLHandoff::listen(openURLAfterLaunch, &error)) {
    servesSocket = true;
  } else {
    Log::format("%s; other processes cannot hand URLs to this app", error.c_str());
  }
  return std::nullopt;
}

// The folders of the root this app uses; each must be private to the user.
std::vector<std::string> rootLayout() {
  using platform::Container;
  return {Container::documentsPath(),
          Container::cachesPath() + "/XQJsCache",
          Container::preferencesPath(),
          Container::groupPath(FlowCountModel::kSuiteName) + "/Library/Preferences",
          platform::Keychain::folderPath(),
          platform::PushInbox::rejectedFolderPath()};
}

}  // namespace

int main(int argc, char** argv) {
  platform::ProgramStart programStart("brookmesh", kBundleIdentifier);
  programStart.begin({SIGTSTP, SIGCONT, readyToStopSignal()}, [&programStart](int signal, const siginfo_t& info) {
    return handleSignal(programStart, signal, info);
  });

  Options options;
  CLI::App cli{"Brookmesh: samples and reports the device's traffic and runs its script bundle", "brookmesh"};
  cli.add_option("--root", options.root, "device root folder");
  cli.add_option("--launch-notification", options.launchNotificationFile,
                 "launch as if the remote notification in FILE (a JSON object) had started the app")
      ->type_name("FILE");
  cli.add_option("url", options.url, "URL to open after launch");
  if (std::optional<int> status = programStart.parse(cli, argc, argv)) return programStart.end(*status);
  if (std::optional<int> status = programStart.checkLimits(kAddressSpaceNeeded, kMainStackNeeded)) {
    return programStart.end(*status);
  }

  platform::Dictionary launchOptions;
  if (!options.launchNotificationFile.empty()) {
    std::string error;
    auto notification = readLaunchNotification(options.launchNotificationFile, &error);
    if (!notification) return programStart.end(programStart.usageError(error));
    launchOptions[platform::UIApplicationLaunchOptionsRemoteNotificationKey] = *notification;
  }

  if (std::optional<int> status = programStart.openRoot(options.root, rootLayout)) return programStart.end(*status);
  const std::string root = platform::DeviceRoot::path();
  if (std::optional<int> status = claimRoot(programStart, options, root)) return programStart.end(*status);

  platform::Bundle::setMain(appBundlePath());
  Log::format("Brookmesh %s launching on device root %s", platform::Bundle::main()->shortVersion().c_str(),
              root.c_str());
  platform::Settings::load();

  SampleLogger sampleLogger;
  FlowStatisticModel::shareInstance()->setDelegate(&sampleLogger);
  platform::PushClient::shared().setRemoteNotificationHandler([](const platform::Dictionary& notification) {
    UIApplication::sharedApplication().deliverRemoteNotification(notification,
                                                                 [](platform::UIBackgroundFetchResult) {});
  });
  performAfterLaunch([] { launched = true; });
  if (!launchOptions.empty()) {
    deliverLaunchNotificationAfterLaunch(
        launchOptions[platform::UIApplicationLaunchOptionsRemoteNotificationKey].dictionary());
  }
  if (!options.url.empty()) openURLAfterLaunch(options.url);

  auto delegate = std::make_shared<AppDelegate>();
  const int status = platform::UIApplicationMain(delegate, launchOptions);

  // The orderly end. What brings work from outside stops first: URLs from
  // other processes, the push inbox and the script layer, whose modules
  // queue work on the workers. The lock goes with the process; the socket's
  // name is removed here, so a sender finds no app rather than a socket
  // nobody serves.
  programStart.beginEnd(status);
  platform::URLHandoff::stopListening();
  removeSocket();
  platform::PushClient::shared().inbox().stop();
  delegate->endScriptLayer();
  FlowStatisticModel::shareInstance()->setDelegate(nullptr);
  // Once nothing else runs, the traffic database's log is moved into its
  // file, so that no row lives only in the log between runs.
  return programStart.end(status, DatabaseManager::checkpointSharedInstance);
}
