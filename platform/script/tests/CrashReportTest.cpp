// A process that dies by a fatal signal leaves one line naming the signal
// and the thread, with a backtrace, on its real standard error (a pipe, or
// the device root's brookmesh.log that the app appends to when started
// detached), and still dies by that signal. The child starts as the binaries
// do, with the script engine's handlers in front of the report's. Where a
// sanitizer handled the signal before start-up, the report is written and
// the sanitizer ends the process its own way.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Files.h"
#include "testsupport/CleanSpawnSignals.h"
#include "testsupport/TempDeviceRoot.h"

namespace {

extern "C" char** environ;

enum class StandardError { Pipe, RootLog };

struct CrashCase {
  const char* signalName;
  int signal;
  StandardError errors;
};

void PrintTo(const CrashCase& c, std::ostream* out) {
  *out << c.signalName << (c.errors == StandardError::Pipe ? " to a pipe" : " to brookmesh.log");
}

std::string readToEnd(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(chunk, static_cast<size_t>(n));
  }
}

struct ChildRun {
  std::string output;  // standard output
  std::string errors;  // standard error, wherever it went
  int status = 0;
};

// Runs the child with standard output on a pipe and standard error on
// `errorsFd`, which it closes once the child has it; reads both till their
// end, which comes when the child has died.
std::optional<ChildRun> runChild(const char* signalName, int errorsFd, int* errorsReader) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errorsFd, STDERR_FILENO);
  testsupport::CleanSpawnSignals attributes;
  const std::string program = FATAL_SIGNAL_CHILD;
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(signalName), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, attributes.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(errorsFd);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  ChildRun run;
  run.output = readToEnd(out[0]);
  ::close(out[0]);
  if (errorsReader) run.errors = readToEnd(*errorsReader);
  if (::waitpid(pid, &run.status, 0) != pid) return std::nullopt;
  return run;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CrashReportTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashReportTest, LeavesOneLineWithTheSignalTheThreadAndFramesThenDiesByIt) {
  const CrashCase& c = GetParam();
  testsupport::TempDeviceRoot root;
  const std::string logPath = root.path() + "/brookmesh.log";
  const std::string earlier = "a line of an earlier run\n";

  std::optional<ChildRun> run;
  if (c.errors == StandardError::Pipe) {
    int errors[2];
    ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    run = runChild(c.signalName, errors[1], &errors[0]);
    ::close(errors[0]);
  } else {
    ASSERT_TRUE(platform::Files::writeAtomically(logPath, earlier));
    const int log = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(log, 0);
    run = runChild(c.signalName, log, nullptr);
    if (run) {
      auto text = platform::Files::readText(logPath);
      ASSERT_TRUE(text);
      run->errors = *text;
      EXPECT_EQ(run->errors.rfind(earlier, 0), 0u) << "the earlier lines are kept";
    }
  }
  ASSERT_TRUE(run) << "the child did not run";

  const std::vector<std::string> lines = linesOf(run->errors);
  const std::regex reportLine(std::string(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} fatal_signal_child\[\d+\] fatal signal )") +
                              c.signalName + R"( \([a-z ]+\)( at 0x[0-9a-f]+)? on thread "crasher" \(\d+\); backtrace:)");
  size_t reports = 0;
  size_t at = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("fatal signal") != std::string::npos) ++reports;
    if (std::regex_match(lines[i], reportLine)) at = i;
  }
  ASSERT_LT(at, lines.size()) << "no report line in:\n" << run->errors;
  EXPECT_EQ(reports, 1u) << run->errors;

  size_t frames = 0;
  bool faultingFunctionSeen = false;
  for (size_t i = at + 1; i < lines.size() && lines[i].rfind("    #", 0) == 0; ++i) {
    ++frames;
    faultingFunctionSeen = faultingFunctionSeen || lines[i].find("crashBy") != std::string::npos;
  }
  EXPECT_GE(frames, 3u) << run->errors;
  EXPECT_TRUE(faultingFunctionSeen) << "the backtrace reaches the function that faulted:\n" << run->errors;

  if (run->output == "handled before: yes\n") {
    EXPECT_NE(run->errors.find("Sanitizer"), std::string::npos) << "the sanitizer's report follows";
    EXPECT_TRUE(WIFEXITED(run->status) && WEXITSTATUS(run->status) != 0);
  } else {
    ASSERT_EQ(run->output, "handled before: no\n");
    ASSERT_TRUE(WIFSIGNALED(run->status)) << "exited with " << WEXITSTATUS(run->status);
    EXPECT_EQ(WTERMSIG(run->status), c.signal);
  }
}

std::vector<CrashCase> allCases() {
  const struct {
    const char* name;
    int number;
  } signals[] = {{"SIGSEGV", SIGSEGV}, {"SIGBUS", SIGBUS}, {"SIGILL", SIGILL}, {"SIGFPE", SIGFPE}, {"SIGABRT", SIGABRT}};
  std::vector<CrashCase> cases;
  for (StandardError errors : {StandardError::Pipe, StandardError::RootLog}) {
    for (const auto& signal : signals) cases.push_back({signal.name, signal.number, errors});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashReportTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<CrashCase>& param) {
                           return std::string(param.param.signalName) +
                                  (param.param.errors == StandardError::Pipe ? "ToPipe" : "ToRootLog");
                         });

}  // namespace
