// A writer of its own on a pipe: stopped, it writes out its queue and ends
// its thread; later lines go out directly. A reader that does not read makes
// the stop give up instead of waiting. Repeated lines are counted.
#include "foundation/LogWriter.h"

#include "foundation/Log.h"
#include "foundation/Utf8.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

using platform::LogWriter;

namespace {

class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe2(ends_, O_CLOEXEC), 0); }
  ~Pipe() {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  int writeEnd() const { return ends_[1]; }
  // What the pipe holds now.
  std::string take() const {
    std::string taken;
    const int flags = fcntl(ends_[0], F_GETFL);
    fcntl(ends_[0], F_SETFL, flags | O_NONBLOCK);
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(ends_[0], chunk, sizeof chunk)) > 0) taken.append(chunk, static_cast<size_t>(n));
    fcntl(ends_[0], F_SETFL, flags);
    return taken;
  }
  // Fills the pipe, made as small as it goes, until a write would block.
  void fill() const {
    fcntl(ends_[1], F_SETPIPE_SZ, 4096);
    const int flags = fcntl(ends_[1], F_GETFL);
    fcntl(ends_[1], F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, '.');
    while (::write(ends_[1], filler.data(), filler.size()) > 0) {
    }
    fcntl(ends_[1], F_SETFL, flags);
  }

 private:
  int ends_[2] = {-1, -1};
};

TEST(LogWriterTest, StopWritesOutTheQueueThenLinesGoOutDirectly) {
  Pipe pipe;
  LogWriter writer(pipe.writeEnd());
  writer.enqueue("p ", "one");
  writer.enqueue("p ", "two");
  EXPECT_TRUE(writer.stop(std::chrono::seconds(30)));
  EXPECT_EQ(pipe.take(), "p one\np two\n");
  writer.enqueue("p ", "after");
  EXPECT_EQ(pipe.take(), "p after\n");
  EXPECT_TRUE(writer.stop(std::chrono::seconds(30)));
}

TEST(LogWriterTest, StopGivesUpWhileTheReaderDoesNotRead) {
  Pipe pipe;
  pipe.fill();
  LogWriter writer(pipe.writeEnd());
  writer.enqueue("p ", "waits");
  EXPECT_FALSE(writer.stop(std::chrono::milliseconds(50)));
  // Once read, the line goes out and the writer's end completes.
  std::string read;
  while (read.find("p waits\n") == std::string::npos) read += pipe.take();
  EXPECT_TRUE(writer.stop(std::chrono::seconds(30)));
}

// A run of the same text is one line and a count, written when another line
// comes, at a flush or at the stop.
TEST(LogWriterTest, RepeatedLinesAreCountedNotRepeated) {
  struct Case {
    const char* name;
    std::function<void(LogWriter&)> end;  // after "same" three times
    std::string written;
  };
  const Case cases[] = {
      {"another line", [](LogWriter& w) { w.enqueue("p ", "other"); },
       "p same\np last line repeated 2 times: same\np other\n"},
      {"a flush", [](LogWriter& w) { EXPECT_TRUE(w.flush(std::chrono::seconds(30))); },
       "p same\np last line repeated 2 times: same\n"},
      {"the stop", [](LogWriter&) {}, "p same\np last line repeated 2 times: same\n"},
      {"one repeat, then the same line after another",
       [](LogWriter& w) {
         w.enqueue("p ", "other");
         w.enqueue("p ", "same");
       },
       "p same\np last line repeated 2 times: same\np other\np same\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    LogWriter writer(pipe.writeEnd());
    for (int i = 0; i < 3; ++i) writer.enqueue("p ", "same");
    c.end(writer);
    EXPECT_TRUE(writer.stop(std::chrono::seconds(30)));
    EXPECT_EQ(pipe.take(), c.written);
  }
}

TEST(LogWriterTest, RepeatsThatGoOnAreCountedFromTimeToTime) {
  Pipe pipe;
  LogWriter writer(pipe.writeEnd(), std::chrono::milliseconds(20));
  writer.enqueue("p ", "same");
  writer.enqueue("q ", "same");
  std::string read;
  while (read.find("q last line repeated 1 time: same\n") == std::string::npos) read += pipe.take();
  writer.enqueue("r ", "same");
  EXPECT_TRUE(writer.stop(std::chrono::seconds(30)));
  EXPECT_EQ(read + pipe.take(), "p same\nq last line repeated 1 time: same\nr last line repeated 1 time: same\n");
}

// The notice names the line it counts, and keeps to the line limit however
// long that line is: a longer one keeps its start, cut between characters.
TEST(LogWriterTest, RepeatNoticeNamesItsLineWithinTheLineLimit) {
  const std::string head = "last line repeated 2 times: ";
  const size_t room = platform::Log::kLineLimit - head.size();
  struct Case {
    const char* name;
    size_t repeats;
    std::string text;
    std::string notice;  // empty: cut, checked below
  };
  const Case cases[] = {
      {"a sample line", 2, "traffic sample taken: Wi-Fi counters 0B, cellular counters 0B",
       head + "traffic sample taken: Wi-Fi counters 0B, cellular counters 0B"},
      {"one repeat", 1, "same", "last line repeated 1 time: same"},
      {"a line that just fits", 2, std::string(room, 'a'), head + std::string(room, 'a')},
      {"a byte more", 2, std::string(room + 1, 'a'), ""},
      {"a whole log line of two-byte characters", 2, [] {
         std::string text = "x";
         while (text.size() < platform::Log::kLineLimit) text += "\xc3\xa9";
         return text;
       }(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string notice = LogWriter::repeatNotice(c.repeats, c.text);
    if (!c.notice.empty()) {
      EXPECT_EQ(notice, c.notice);
      continue;
    }
    EXPECT_LE(notice.size(), platform::Log::kLineLimit);
    ASSERT_EQ(notice.rfind(head, 0), 0u) << notice;
    const size_t marker = notice.rfind(" [");
    ASSERT_NE(marker, std::string::npos) << notice;
    const std::string kept = notice.substr(head.size(), marker - head.size());
    EXPECT_GT(kept.size(), room / 2);
    EXPECT_EQ(c.text.rfind(kept, 0), 0u) << "the kept part is the line's start";
    EXPECT_EQ(notice.substr(marker), " [" + std::to_string(c.text.size() - kept.size()) + " bytes left out]");
    if (!platform::Utf8::firstInvalidByte(c.text)) {
      EXPECT_FALSE(platform::Utf8::firstInvalidByte(notice).has_value()) << "cut inside a character";
    }
  }
}

}  // namespace
