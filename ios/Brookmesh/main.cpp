// brookmesh: the app.
//
//   brookmesh [--root DIR] [--launch-notification FILE] [URL]
//
// Launches the app on the device root, makes it active and runs the main run
// loop until SIGINT or SIGTERM, which end the process with status 0. SIGTSTP
// sends the app to the background and then stops the process; SIGCONT makes
// it active again. A URL is handed to the app's URL-opening callback after
// launch; FILE holds a remote notification (a JSON object) that the app is
// launched with. A bad command line or an unusable root ends it with status 2.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "AppDelegate.h"
#include "FlowStatisticModel.h"
#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "foundation/DeviceRoot.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "services/PushClient.h"
#include "uikit/UIApplication.h"

using platform::Log;
using platform::RunLoop;
using platform::UIApplication;

namespace {

constexpr const char* kBundleIdentifier = "com.zandorveth.Brookmesh";
constexpr int kUsageError = 2;

struct Options {
  std::string root;
  std::string launchNotificationFile;
  std::string url;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "brookmesh: %s\n", message.c_str());
  return kUsageError;
}

// The app bundle sits beside the binary.
std::string appBundlePath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::current_path() : exe.parent_path()).string() + "/Brookmesh.app";
}

std::optional<platform::Dictionary> readLaunchNotification(const std::string& path, std::string* error) {
  auto text = platform::Files::readText(path);
  if (!text) {
    *error = "cannot read the launch notification " + path;
    return std::nullopt;
  }
  auto value = platform::Json::parse(*text);
  if (!value || !value->isDictionary()) {
    *error = "the launch notification " + path + " does not hold a JSON object";
    return std::nullopt;
  }
  return value->dictionary();
}

sigset_t handledSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGTSTP, SIGCONT}) sigaddset(&signals, signal);
  return signals;
}

// Runs `block` on the main run loop and waits until it has run.
void performAndWait(std::function<void()> block) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  RunLoop::main().perform([block = std::move(block), done] {
    block();
    done->set_value();
  });
  finished.wait();
}

void logSamplingState(const char* appState) {
  const bool sampling = FlowStatisticModel::shareInstance()->checkTimer() != nullptr;
  Log::format("%s; traffic sampling %s", appState, sampling ? "running" : "stopped");
}

// The process's signals, taken one at a time on a thread of their own (they
// are blocked in every thread) and acted on by the main run loop.
void handleSignals(sigset_t signals) {
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    switch (signal) {
      case SIGINT:
      case SIGTERM:
        RunLoop::main().perform([signal] {
          Log::format("%s received; ending", strsignal(signal));
          RunLoop::main().stop();
        });
        return;
      case SIGTSTP:
        // The app must be in the background before the process stops; the
        // SIGCONT that resumes it waits, blocked, until sigwait takes it.
        performAndWait([] {
          UIApplication::sharedApplication().enterBackground();
          logSamplingState("in the background");
        });
        kill(getpid(), SIGSTOP);
        break;
      case SIGCONT:
        RunLoop::main().perform([] {
          UIApplication::sharedApplication().becomeActive();
          logSamplingState("active");
        });
        break;
    }
  }
}

// Logs each traffic sample, so that the process shows its sampling.
class SampleLogger : public FlowStatisticModelDelegate {
 public:
  void didGetFlowCount(FlowStatisticModel& model) override {
    Log::format("traffic sample taken: Wi-Fi counters %s, cellular counters %s", model.wifiFlowCount().c_str(),
                model.cellFlowCount().c_str());
  }
};

// Queued before the application's launch, so the URL follows the launch:
// this block runs first and queues the opening behind the launch.
void openURLAfterLaunch(const std::string& url) {
  RunLoop::main().perform([url] {
    RunLoop::main().perform([url] {
      bool handled = UIApplication::sharedApplication().handleOpenURL(url, "", platform::Value());
      Log::format("opened %s: %s", url.c_str(), handled ? "handled" : "not handled");
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread inherits the mask.
  const sigset_t signals = handledSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Options options;
  CLI::App cli{"Brookmesh: samples and reports the device's traffic and runs its script bundle", "brookmesh"};
  cli.add_option("--root", options.root, "device root folder");
  cli.add_option("--launch-notification", options.launchNotificationFile,
                 "launch as if the remote notification in FILE (a JSON object) had started the app")
      ->type_name("FILE");
  cli.add_option("url", options.url, "URL to open after launch");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return cli.exit(help);
  } catch (const CLI::ParseError& error) {
    return usageError(error.what());
  }

  std::string rootError;
  const std::string root = platform::DeviceRoot::resolve(options.root);
  if (!platform::DeviceRoot::set(root, &rootError)) return usageError("unusable device root " + root + ": " + rootError);

  platform::Dictionary launchOptions;
  if (!options.launchNotificationFile.empty()) {
    std::string error;
    auto notification = readLaunchNotification(options.launchNotificationFile, &error);
    if (!notification) return usageError(error);
    launchOptions[platform::UIApplicationLaunchOptionsRemoteNotificationKey] = *notification;
  }

  platform::Container::setCurrent(kBundleIdentifier);
  platform::Bundle::setMain(appBundlePath());
  RunLoop::bindMainToCurrentThread();
  Log::format("Brookmesh %s launching on device root %s", platform::Bundle::main()->shortVersion().c_str(),
              root.c_str());

  SampleLogger sampleLogger;
  FlowStatisticModel::shareInstance()->setDelegate(&sampleLogger);
  platform::PushClient::shared().setRemoteNotificationHandler([](const platform::Dictionary& notification) {
    UIApplication::sharedApplication().deliverRemoteNotification(notification, [](platform::UIBackgroundFetchResult) {});
  });
  std::thread(handleSignals, signals).detach();
  if (!options.url.empty()) openURLAfterLaunch(options.url);

  const int status = platform::UIApplicationMain(std::make_shared<AppDelegate>(), launchOptions);
  // The system ends an app without tearing it down; nothing is flushed here
  // (every write is already on disk), and no thread is waited for.
  std::fflush(stderr);
  _exit(status);
}
