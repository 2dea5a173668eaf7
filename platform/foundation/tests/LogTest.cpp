#include "foundation/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/LogWriter.h"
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
      // Characters that Unicode-aware readers break lines at.
      {"next\u0085line", "next\\u0085line"},
      {"c1\u0080\u009fend", "c1\\u0080\\u009fend"},
      {"line\u2028para\u2029end", "line\\u2028para\\u2029end"},
      {"no-break\u00a0space", "no-break\u00a0space"},
      // Bytes that are not UTF-8: a lone C1 byte, a cut sequence, an overlong
      // newline, an encoded surrogate.
      {"lone\x85" "byte", "lone\\x85byte"},
      {"cut\xe2\x80", "cut\\xe2\\x80"},
      {"overlong\xc0\x8a", "overlong\\xc0\\x8a"},
      {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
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
  ASSERT_TRUE(Log::flush());  // nothing logged earlier is captured
  testing::internal::CaptureStderr();
  Log::format("Opening URL %s", "Brookmesh://x\n2026-12-14 08:00:00.123 brookmesh[1] updateCheckResult:9");
  ASSERT_TRUE(Log::flush());
  std::string written = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);
  EXPECT_EQ(written.back(), '\n');
  EXPECT_NE(written.find("Opening URL Brookmesh://x\\n2026-12-14"), std::string::npos);
}

// A line is cut at the limit, keeping its start and its end, and says how
// much was left out; cutting never splits a character or an escape.
TEST(LogTest, LongLinesAreCutAtTheLimitWithTheBytesLeftOut) {
  struct CutCase {
    const char* name;
    std::string text;
    bool cut;
  };
  const CutCase cases[] = {
      {"at the limit", std::string(Log::kLineLimit, 'a'), false},
      {"one byte over", std::string(Log::kLineLimit + 1, 'a'), true},
      {"ten megabytes", "start " + std::string(10 << 20, 'x') + " end", true},
      {"multibyte characters", std::string(3000, 'a') + [] {
         std::string wide;
         for (int i = 0; i < 2000; ++i) wide += "流";
         return wide;
       }(), true},
      {"escapes", std::string(5000, '\n'), true},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log;
    Log::write(c.text);
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string line = log.lines()[0];
    EXPECT_LE(line.size(), Log::kLineLimit);
    EXPECT_EQ(Log::escaped(line), line);  // no character was split
    const size_t marker = line.find(" bytes left out] ");
    EXPECT_EQ(marker != std::string::npos, c.cut);
    if (!c.cut) continue;
    const size_t open = line.rfind(" [", marker);
    ASSERT_NE(open, std::string::npos);
    const std::string head = line.substr(0, open);
    const std::string tail = line.substr(marker + 17);
    const size_t leftOut = std::stoul(line.substr(open + 2, marker - open - 2));
    // What is kept, unescaped, and what is left out make up the text.
    auto rawLength = [](const std::string& part) {
      size_t escapes = 0;
      for (size_t at = part.find("\\n"); at != std::string::npos; at = part.find("\\n", at + 2)) ++escapes;
      return part.size() - escapes;
    };
    EXPECT_EQ(rawLength(head) + leftOut + rawLength(tail), c.text.size());
    EXPECT_TRUE(c.text.starts_with(head) || head.starts_with("\\n"));
    EXPECT_NE(tail.back(), '\\');
    EXPECT_EQ(Log::escaped(c.text).find(" bytes left out]"), std::string::npos);  // the binaries' own messages
  }
}

// Lines logged before a flush are all on standard error after it. As many
// lines as the queue holds, so that none is dropped however slow the writer.
TEST(LogTest, FlushPutsEveryLineOnStandardError) {
  ASSERT_TRUE(Log::flush());  // nothing logged earlier is captured
  testing::internal::CaptureStderr();
  const int lines = static_cast<int>(platform::LogWriter::kQueueLines);
  for (int i = 0; i < lines; ++i) Log::format("line %d", i);
  ASSERT_TRUE(Log::flush());
  std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), lines);
  EXPECT_NE(written.find("] line " + std::to_string(lines - 1) + "\n"), std::string::npos);
}

}  // namespace
