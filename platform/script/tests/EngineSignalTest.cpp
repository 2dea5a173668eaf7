// The script engine's own signal for suspending threads is not one that
// anyone outside sends: SIGUSR1 sent while a script allocates and the
// collector runs neither reaches the engine nor stops the script.
#include <JavaScriptCore/JavaScript.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "foundation/Files.h"
#include "foundation/ProcessStart.h"

namespace {

// Whether the process has a handler installed for `signal`.
bool caught(int signal) {
  auto status = platform::Files::readText("/proc/self/status");
  size_t at = status ? status->find("SigCgt:") : std::string::npos;
  if (at == std::string::npos) return false;
  return (std::stoull(status->substr(at + 7), nullptr, 16) >> (signal - 1)) & 1;
}

TEST(EngineSignalTest, SignalsFromOutsideNeverReachTheEnginesThreadSuspension) {
  platform::ProcessStart::begin();
  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  EXPECT_TRUE(caught(platform::ProcessStart::scriptEngineSignal()));
  EXPECT_FALSE(caught(SIGUSR1));

  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (; sent < 100; ++sent) kill(getpid(), SIGUSR1);
  });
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
  sender.join();
  JSStringRelease(script);
  JSGlobalContextRelease(context);
}

}  // namespace
