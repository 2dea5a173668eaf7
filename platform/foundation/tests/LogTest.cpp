#include "foundation/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testsupport/LogCapture.h"

using platform::Log;

namespace {

struct EscapeCase {
  std::string text;
  std::string written;
};

TEST(LogTest, ControlCharactersAreEscapedSoOneCallIsOneLine) {
  const EscapeCase cases[] = {
      {"plain text", "plain text"},
      {"two\nlines", "two\\nlines"},
      {"carriage\rreturn", "carriage\\rreturn"},
      {"tab\tbell\adelete\x7f", "tab\\x09bell\\x07delete\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"escape\x1b[31m", "escape\\x1b[31m"},
      // UTF-8 is not a control character.
      {"已经病入膏肓，请马上修复！", "已经病入膏肓，请马上修复！"},
      {"back\\slash", "back\\slash"},
  };
  for (const EscapeCase& c : cases) {
    testsupport::LogCapture log;
    Log::write(c.text);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], c.written);
    EXPECT_EQ(Log::escaped(c.text), c.written);  // what the binaries print themselves
  }
}

TEST(LogTest, AForgedLineInAnArgumentStaysInsideItsOwnLine) {
  testing::internal::CaptureStderr();
  Log::format("Opening URL %s", "Brookmesh://x\n2026-12-14 08:00:00.123 brookmesh[1] updateCheckResult:9");
  std::string written = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);
  EXPECT_EQ(written.back(), '\n');
  EXPECT_NE(written.find("Opening URL Brookmesh://x\\n2026-12-14"), std::string::npos);
}

}  // namespace
