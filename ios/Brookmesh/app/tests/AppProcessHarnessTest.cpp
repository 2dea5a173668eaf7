// The process harness itself, where a fault of its own would pass for one of
// the app or harm the test.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "AppProcess.h"
#include "testsupport/TempDeviceRoot.h"

extern char** environ;

// A run whose log cannot be opened never starts: waiting for its exit must
// not reap another child of the test (waitpid with pid -1 would).
TEST(AppProcessHarnessTest, RunThatNeverStartedReapsNoOtherChild) {
  testsupport::TempDeviceRoot root;
  pid_t other = -1;
  const char* argv[] = {"/bin/true", nullptr};
  ASSERT_EQ(posix_spawn(&other, "/bin/true", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT), 0);

  apptest::AppProcess neverStarted({}, {}, root.path() + "/no-such-folder/run.log");
  ASSERT_FALSE(neverStarted.started());
  EXPECT_EQ(neverStarted.waitForExit(), std::nullopt);
  EXPECT_EQ(waitpid(other, nullptr, 0), other);
}
