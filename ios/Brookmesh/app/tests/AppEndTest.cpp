// The app's end while a script never returns: the end stops the script
// layer, whose watchdog ends the script once it has run on for its grace,
// with one line; the end then finishes in order, with the status of any
// signal-ended run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Files.h"
#include "foundation/ProgramStart.h"
#include "foundation/RunLoop.h"
#include "testsupport/TempDeviceRoot.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr double kTimeout = 60;

// The app binary and its bundle copied into `folder`, the bundle's script
// ending in `scriptTail`: the app runs the bundle beside its binary.
std::string copyAppWithScript(const std::string& folder, const std::string& scriptTail) {
  const fs::path binary = BROOKMESH_BINARY;
  const fs::path copy = fs::path(folder) / binary.filename();
  fs::copy_file(binary, copy);
  fs::copy(binary.parent_path() / "Brookmesh.app", fs::path(folder) / "Brookmesh.app", fs::copy_options::recursive);
  std::ofstream(fs::path(folder) / "Brookmesh.app" / "main.jsbundle", std::ios::app) << "\n" << scriptTail << "\n";
  return copy.string();
}

pid_t spawnApp(const std::string& binary, const std::string& root, const std::string& logPath) {
  // The URL is opened once the app has launched: its line says so.
  std::vector<std::string> argv{binary, "--root", root, "Brookmesh://end"};
  std::vector<char*> argvPointers;
  for (auto& argument : argv) argvPointers.push_back(argument.data());
  argvPointers.push_back(nullptr);
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!text.starts_with("BROOKMESH_") && !text.starts_with("LD_LIBRARY_PATH=")) env.push_back(text);
  }
  env.emplace_back("BROOKMESH_INTERFACE_SERVER=http://127.0.0.1:9");
  // The copy finds its libraries where the built binary has them.
  env.push_back("LD_LIBRARY_PATH=" + fs::path(BROOKMESH_BINARY).parent_path().string());
  std::vector<char*> envPointers;
  for (auto& entry : env) envPointers.push_back(entry.data());
  envPointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argvPointers.data(), envPointers.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

TEST(AppEndTest, ScriptThatNeverReturnsIsEndedByTheAppsEnd) {
  testsupport::TempDeviceRoot scratch;
  const std::string binary = copyAppWithScript(
      scratch.path(), "setTimeout(function () { console.log('looping for ever'); for (;;) {} }, 0);");
  const std::string root = scratch.path() + "/device";
  const std::string logPath = scratch.path() + "/app.log";
  const pid_t pid = spawnApp(binary, root, logPath);
  ASSERT_GT(pid, 0);
  auto log = [&] { return platform::Files::readText(logPath).value_or(""); };
  auto& loop = platform::RunLoop::main();
  const bool running = loop.runUntil(
      [&] {
        const std::string text = log();
        return text.find("opened Brookmesh://end") != std::string::npos &&
               text.find("looping for ever") != std::string::npos;
      },
      kTimeout);

  kill(pid, SIGTERM);
  std::optional<int> status;
  loop.runUntil(
      [&] {
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) == pid) status = raw;
        return status.has_value();
      },
      kTimeout + platform::ProgramStart::kEndLimit.count());
  if (!status) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(running) << log();
  ASSERT_TRUE(status && WIFEXITED(*status)) << (status && WIFSIGNALED(*status) ? "ended by signal " + std::to_string(WTERMSIG(*status)) + "\n" : "") << log();
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_NE(log().find("Terminated received; ending"), std::string::npos) << log();
  EXPECT_NE(log().find("Script still running 2 s after its stop; it is ended"), std::string::npos) << log();
  EXPECT_EQ(log().find("did not finish its end within"), std::string::npos) << log();
}

}  // namespace
