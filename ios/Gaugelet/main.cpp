// gaugelet: hosts the today widget.
//
//   gaugelet [--root DIR] [--snapshot FILE.png] [--open]
//
// Loads the widget, makes it appear (which starts the widget's traffic
// sampler) and prints the badge's text and the tip as one line; --open then
// performs the widget's open-app action. Without --snapshot it runs until
// SIGINT, SIGTERM or SIGHUP makes the widget disappear, and exits with status
// 0; SIGUSR1 and SIGUSR2 are logged and ignored, SIGPIPE is ignored. With
// --snapshot it renders the widget to FILE.png once drawn, makes it disappear
// and exits: 0 when the file was written, 1 when not (an existing FILE that is
// not a regular file with one link is left alone). A bad command line or root
// ends it with status 2 and one line; limits it cannot run under, status 1.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "FlowCountModel.h"
#include "WidgetHost.h"
#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "foundation/Log.h"
#include "foundation/ProcessStart.h"
#include "foundation/ProgramStart.h"
#include "foundation/RunLoop.h"
#include "foundation/Settings.h"

using namespace platform;

namespace {

constexpr const char* kBundleIdentifier = "com.zandorveth.Brookmesh.Gaugelet";
// The widget runs well within 1 GiB of address space; below 512 MiB it is
// not tried.
constexpr rlim_t kAddressSpaceNeeded = rlim_t{512} << 20;
// The main thread's stack is fixed by RLIMIT_STACK (other threads get their
// own); start-up overflows it below about 100 KiB.
constexpr rlim_t kMainStackNeeded = rlim_t{256} << 10;

struct Options {
  std::optional<std::string> root;
  std::optional<std::string> snapshot;
  bool open = false;
};

// Set once the widget is shown: until then a termination signal ends the
// process at once, whatever the main thread is doing.
std::atomic<bool> shown{false};
WidgetHost* shownHost = nullptr;  // main thread only
int exitStatus = 0;               // main thread only

std::string binaryFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// Main thread: the widget leaves the screen and the run loop ends.
void hideAndStop() {
  if (shownHost) shownHost->disappear();
  RunLoop::main().stop();
}

// The signals are blocked in every thread and taken one at a time on the
// signal thread, which hands the work to the main run loop. Before the
// widget is shown, the main thread may be anywhere, even waiting: a
// termination signal then ends the process at once. After a termination
// signal no further signal is taken.
bool handleSignal(int signal, const siginfo_t&) {
  if (ProcessStart::isIgnoredNotice(signal)) Log::format("%s received; ignored", strsignal(signal));
  if (!ProcessStart::endsProcess(signal)) return true;
  if (!shown) ProgramStart::exitNow(0);
  RunLoop::main().perform(hideAndStop);
  return false;
}

void showWidget(WidgetHost& host, const Options& options) {
  host.appear();
  shownHost = &host;
  shown = true;
  std::cout << host.summaryLine() << std::endl;
  if (options.open) host.openApp();
  if (!options.snapshot) return;
  // Drawn once whatever the appearance queued on the main thread has run.
  RunLoop::main().perform([&host, &options] {
    std::string error;
    if (!host.snapshot(*options.snapshot, &error)) {
      Log::writeMessage("gaugelet: could not write the snapshot " + Log::escaped(*options.snapshot) + ": " +
                        Log::escaped(error));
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
  ProgramStart start("gaugelet", kBundleIdentifier);
  start.begin({}, handleSignal);

  Options options;
  CLI::App app{"Hosts the Brookmesh today widget."};
  app.add_option("--root", options.root, "device root folder");
  app.add_option("--snapshot", options.snapshot, "render the widget to this PNG file and exit")->type_name("FILE.png");
  app.add_flag("--open", options.open, "perform the widget's open-app action");
  if (std::optional<int> status = start.parse(app, argc, argv)) return start.end(*status);

  if (options.snapshot && options.snapshot->empty()) return start.end(start.usageError("--snapshot: no file given"));
  if (std::optional<int> status = start.checkLimits(kAddressSpaceNeeded, kMainStackNeeded)) return start.end(*status);
  if (std::optional<int> status = start.openRoot(options.root, rootLayout)) return start.end(*status);
  Bundle::setMain(binaryFolder() + "/Gaugelet.appex");
  Settings::load();

  {
    WidgetHost host;
    if (!host.loaded()) {
      Log::writeMessage("gaugelet: the widget's interface could not be loaded");
      return start.end(1);
    }
    RunLoop::main().perform([&host, &options] { showWidget(host, options); });
    RunLoop::main().run();
    shownHost = nullptr;
  }

  // The widget has disappeared and its sampler has stopped, but a report may
  // still be in flight: the orderly end stops its transfer and runs its
  // completion, which may still mark rows, before the process ends.
  return start.end(exitStatus);
}
