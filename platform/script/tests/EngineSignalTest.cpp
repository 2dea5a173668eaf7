// The script engine's own signal for suspending threads is not one that
// anyone outside sends: SIGUSR1 sent while a script allocates and the
// collector runs neither reaches the engine nor stops the script; the
// engine's signal itself, sent from another process, is dropped before the
// engine's handler.
#include <JavaScriptCore/JavaScript.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "foundation/Files.h"
#include "foundation/ProcessStart.h"
#include "script/EngineSignal.h"
#include "testsupport/LogCapture.h"

namespace {

// Whether the process has a handler installed for `signal`.
bool caught(int signal) {
  auto status = platform::Files::readText("/proc/self/status");
  size_t at = status ? status->find("SigCgt:") : std::string::npos;
  if (at == std::string::npos) return false;
  return (std::stoull(status->substr(at + 7), nullptr, 16) >> (signal - 1)) & 1;
}

// Runs a script that allocates, and the collector, until `sent` reaches 100.
void allocateUntil(JSGlobalContextRef context, const std::atomic<int>& sent) {
  JSStringRef script = JSStringCreateWithUTF8CString(
      "var kept = []; for (var i = 0; i < 200000; ++i) { kept.push({n: i, s: 'x' + i}); "
      "if (kept.length > 1000) kept = []; } kept.length");
  while (sent < 100) {
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(context, script, nullptr, nullptr, 1, &exception);
    ASSERT_EQ(exception, nullptr);
    ASSERT_TRUE(JSValueIsNumber(context, result));
    JSGarbageCollect(context);
  }
  JSStringRelease(script);
}

// Sends `signal` to this process from a child process of its own.
void sendFromOutside(int signal) {
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) _exit(kill(parent, signal) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(EngineSignalTest, SignalsFromOutsideNeverReachTheEnginesThreadSuspension) {
  platform::ProcessStart::begin();
  platform::EngineSignal::guard();
  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  EXPECT_TRUE(caught(platform::ProcessStart::scriptEngineSignal()));
  EXPECT_FALSE(caught(SIGUSR1));

  struct Case {
    const char* name;
    int signal;
    bool fromOutside;
  };
  const Case cases[] = {
      {"SIGUSR1, blocked", SIGUSR1, false},
      {"the engine's signal from another process", platform::ProcessStart::scriptEngineSignal(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> sent{0};
    std::thread sender([&] {
      for (; sent < 100; ++sent) {
        if (c.fromOutside) {
          sendFromOutside(c.signal);
        } else {
          kill(getpid(), c.signal);
        }
      }
    });
    allocateUntil(context, sent);
    sender.join();
  }
  JSGlobalContextRelease(context);
}

// Once the engine has started, its signal has its handler; a signal with
// none is said in one line.
TEST(EngineSignalTest, EngineSignalWithoutItsHandlerIsSaidInOneLine) {
  platform::ProcessStart::begin();
  platform::EngineSignal::guard();
  struct Case {
    const char* name;
    int signal;
    bool handled;
  };
  const Case cases[] = {
      {"the engine's signal", platform::ProcessStart::scriptEngineSignal(), true},
      {"a real-time signal the process ignores", platform::ProcessStart::scriptEngineSignal() + 1, false},
      {"SIGUSR1, blocked", SIGUSR1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log;
    EXPECT_EQ(platform::EngineSignal::checkHandler(c.signal), c.handled);
    if (c.handled) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.count("script engine: no handler on signal " + std::to_string(c.signal) + ", "), 1)
          << log.lines()[0];
    }
  }
}

}  // namespace
