// gaugelet: hosts the today widget.
//
//   gaugelet [--root DIR] [--snapshot FILE.png] [--open]
//
// Loads the widget, makes it appear (which starts the widget's traffic
// sampler) and prints the badge's text and the tip as one line; --open then
// performs the widget's open-app action. Without --snapshot it runs until
// SIGINT or SIGTERM makes the widget disappear, and exits with status 0. With
// --snapshot it renders the widget to FILE.png once drawn, makes it disappear
// and exits: 0 when the file was written, 1 when not. A bad command line or
// root ends it with status 2 and one line.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FlowCountModel.h"
#include "WidgetHost.h"
#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "foundation/DeviceRoot.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/Settings.h"

using namespace platform;

namespace {

constexpr const char* kBundleIdentifier = "com.zandorveth.Brookmesh.Gaugelet";
constexpr int kUsageError = 2;

struct Options {
  std::optional<std::string> root;
  std::string snapshot;
  bool open = false;
};

// Set once the widget is shown: until then a termination signal ends the
// process at once, whatever the main thread is doing.
std::atomic<bool> shown{false};
WidgetHost* shownHost = nullptr;  // main thread only
int exitStatus = 0;               // main thread only

int usageError(const std::string& message) {
  std::fprintf(stderr, "gaugelet: %s\n", platform::Log::escaped(message).c_str());
  return kUsageError;
}

std::string binaryFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// The signals are blocked in every thread and taken by one thread with
// sigwait, which hands the work to the main run loop.
sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Main thread: the widget leaves the screen and the run loop ends.
void hideAndStop() {
  if (shownHost) shownHost->disappear();
  RunLoop::main().stop();
}

void waitForTermination() {
  sigset_t set = terminationSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  if (!shown) {
    std::fflush(nullptr);
    _exit(0);
  }
  RunLoop::main().perform(hideAndStop);
}

void showWidget(WidgetHost& host, const Options& options) {
  host.appear();
  shownHost = &host;
  shown = true;
  std::cout << host.summaryLine() << std::endl;
  if (options.open) host.openApp();
  if (options.snapshot.empty()) return;
  // Drawn once whatever the appearance queued on the main thread has run.
  RunLoop::main().perform([&host, &options] {
    if (!host.snapshot(options.snapshot)) {
      std::fprintf(stderr, "gaugelet: could not write the snapshot %s\n", platform::Log::escaped(options.snapshot).c_str());
      exitStatus = 1;
    }
    hideAndStop();
  });
}

// The folders of the root the widget uses; each must be private to the user.
std::vector<std::string> rootLayout() {
  return {Container::documentsPath(), Container::cachesPath(), Container::preferencesPath(),
          Container::groupPath(FlowCountModel::kSuiteName) + "/Library/Preferences"};
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever the caller's umask, what the widget creates is the user's alone.
  ::umask(077);
  RunLoop::bindMainToCurrentThread();
  sigset_t signals = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread(waitForTermination).detach();

  Options options;
  CLI::App app{"Hosts the Brookmesh today widget."};
  app.add_option("--root", options.root, "device root folder");
  app.add_option("--snapshot", options.snapshot, "render the widget to this PNG file and exit")->type_name("FILE.png");
  app.add_flag("--open", options.open, "perform the widget's open-app action");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usageError(e.what());
  }

  if (options.root && options.root->empty()) return usageError("--root: no folder given");
  std::string root = DeviceRoot::resolve(options.root.value_or(""));
  if (root.empty()) return usageError("no device root: give --root DIR or set BROOKMESH_ROOT");
  std::string error;
  if (!DeviceRoot::set(root, &error)) return usageError(error);
  if (!Container::setCurrent(kBundleIdentifier, &error)) {
    return usageError("unusable device root " + DeviceRoot::path() + ": " + error);
  }
  if (!DeviceRoot::checkPrivate(rootLayout(), &error)) return usageError(error);
  Bundle::setMain(binaryFolder() + "/Gaugelet.appex");
  Settings::load();

  WidgetHost host;
  if (!host.loaded()) {
    std::fprintf(stderr, "gaugelet: the widget's interface could not be loaded\n");
    return 1;
  }
  RunLoop::main().perform([&host, &options] { showWidget(host, options); });
  RunLoop::main().run();

  // The widget has disappeared and its sampler has stopped, but a report may
  // still be in flight on a transfer thread. Exit handlers and static
  // destructors would tear down the libraries under that thread, so the
  // process ends without them; everything it keeps is already on disk.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(exitStatus);
}
