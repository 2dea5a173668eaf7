// gaugelet: hosts the today widget. It loads the widget, makes it appear
// (which starts the widget's traffic sampler), prints the badge's text and
// the tip as one line, renders the widget with --snapshot and opens the app
// with --open, then runs until SIGINT or SIGTERM makes the widget disappear.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "WidgetHost.h"
#include "foundation/Bundle.h"
#include "foundation/Container.h"
#include "foundation/DeviceRoot.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

using namespace platform;

namespace {

constexpr const char* kBundleIdentifier = "com.zandorveth.Brookmesh.Gaugelet";

struct Options {
  std::string root;
  std::string snapshot;
  bool open = false;
};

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

void waitForTermination(WidgetHost* host) {
  sigset_t set = terminationSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  RunLoop::main().perform([host] {
    host->disappear();
    RunLoop::main().stop();
  });
}

void showWidget(WidgetHost& host, const Options& options) {
  host.appear();
  std::cout << host.summaryLine() << std::endl;
  if (!options.snapshot.empty() && !host.snapshot(options.snapshot)) {
    Log::format("gaugelet: could not write the snapshot %s", options.snapshot.c_str());
  }
  if (options.open) host.openApp();
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t signals = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Options options;
  CLI::App app{"Hosts the Brookmesh today widget."};
  app.add_option("--root", options.root, "device root folder");
  app.add_option("--snapshot", options.snapshot, "render the widget to this PNG file")->type_name("FILE.png");
  app.add_flag("--open", options.open, "perform the widget's open-app action");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "gaugelet: %s\n", e.what());
    return 2;
  }

  std::string error;
  std::string root = DeviceRoot::resolve(options.root);
  if (!DeviceRoot::set(root, &error)) {
    std::fprintf(stderr, "gaugelet: unusable root folder %s: %s\n", root.c_str(), error.c_str());
    return 2;
  }
  Container::setCurrent(kBundleIdentifier);
  Bundle::setMain(binaryFolder() + "/Gaugelet.appex");

  RunLoop::main();
  WidgetHost host;
  if (!host.loaded()) {
    std::fprintf(stderr, "gaugelet: the widget's interface could not be loaded\n");
    return 1;
  }
  std::thread(waitForTermination, &host).detach();
  RunLoop::main().perform([&host, &options] { showWidget(host, options); });
  RunLoop::main().run();

  // The widget has disappeared and its sampler has stopped, but a report may
  // still be in flight on a transfer thread. Exit handlers and static
  // destructors would tear down the libraries under that thread, so the
  // process ends without them; everything it keeps is already on disk.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(0);
}
