// The brookmesh binary given outside input that once cost it seconds and
// hundreds of megabytes or printed memory it never set: dates past the year
// 9999 from the bundle, a push file and an update-check answer of 1 MiB
// nested 500 deep, and a push file nested deeper than JSON is read.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "AppProcessTest.h"
#include "testsupport/DeepJson.h"

namespace fs = std::filesystem;
using apptest::AppProcessTest;
using apptest::waitFor;

namespace {

// Moves `text` into the push inbox under `name`, whole at once.
void dropPush(const std::string& inbox, const std::string& name, const std::string& text) {
  std::ofstream(inbox + "/." + name) << text;
  fs::rename(inbox + "/." + name, inbox + "/" + name);
}

}  // namespace

TEST_F(AppProcessTest, OutsideInputOutOfRangeOrNestedDeepIsHeldToItsLimits) {
  fs::create_directories(appCachePath());
  std::ofstream(appCachePath() + "/main.jsbundle")
      << "Bridge.registerApp('Brookmesh', function () {\n"
         "  var push = Bridge.modules.PushNotificationManager;\n"
         "  push.scheduleLocalNotification({fireDate: 1e20, alertBody: 'far'});\n"
         "  push.presentLocalNotification({fireDate: 1e300, alertBody: 'farther'});\n"
         "  console.log('dates given');\n"
         "});\n";
  auto app = run();
  ASSERT_TRUE(app->waitForLog("[JS] dates given"));

  const std::string inbox = deviceRoot_ + "/push";
  ASSERT_TRUE(waitFor([&] { return fs::is_directory(inbox); }));
  dropPush(inbox, "deep.json", testsupport::deepThenWideJson(500, (1 << 20) - 16, "aps"));
  dropPush(inbox, "deeper.json", testsupport::nestedArraysJson(500000, "1"));
  EXPECT_TRUE(app->waitForLog("PushClient handleRemoteNotification: { aps = { k = { k = "));
  EXPECT_TRUE(app->waitForLog("Push inbox: deeper.json: nested more than 512 levels deep; moved to push/rejected"));
  EXPECT_EQ(app->endBy(SIGTERM), 0);

  for (const char* given : {"1e+20", "1e+300"}) {
    EXPECT_EQ(app->count(std::string("Script argument conversion error: ") + given +
                         " cannot be converted to a date in the years 1 to 9999"),
              1)
        << given;
  }
  // Refused, the dates fall back to the moment of the call.
  EXPECT_EQ(app->count("Local notification scheduled: {\\n    alertBody = far;\\n    fireDate = \"20"), 1);
  EXPECT_EQ(app->count("Local notification presented: {\\n    alertBody = farther;\\n    fireDate = \"20"), 1);
  EXPECT_EQ(app->count("yyyy"), 0);
  EXPECT_EQ(app->count("runtime error"), 0);
  EXPECT_EQ(app->count(" bytes in all]"), 1) << "the pushed file, kept in short";
  std::istringstream lines(app->log());
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 8192u) << line.substr(0, 200);

  // The launch that applied the bundle checked for none; the next one does.
  const std::string answer = testsupport::deepThenWideJson(500, (1 << 20) - 16, "data");
  server_.setUpdateAnswer(answer);
  auto next = run();
  EXPECT_TRUE(next->waitForLog("... (answer of " + std::to_string(answer.size()) + " bytes)"));
  EXPECT_TRUE(next->waitForLog("updateCheckResult:0"));
  EXPECT_EQ(next->endBy(SIGTERM), 0);
}
