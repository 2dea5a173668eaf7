// Log lines, one per line on standard error, as the system log shows them:
// "2026-12-14 08:00:00.123 brookmesh[4242] reportFlow failed with err:...".
// One call is always one line: control characters in the text are written as
// "\n", "\r" or "\xNN", C1 controls and U+2028/U+2029 as "\uNNNN", bytes
// that are not UTF-8 as "\xNN" (hex digits in lower case). A line holds at
// most kLineLimit bytes of text; the rest is left out and counted.
//
// Lines reach standard error through a writer thread, so a reader that stops
// reading never blocks the thread that logs (see LogWriter). The thread is
// stopped at exit(), or earlier by stopWriter().
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

class Log {
 public:
  static constexpr size_t kLineLimit = 4096;

  static void write(const std::string& text);
  // A line the program writes as itself ("program: message", escaped by the
  // caller), without the prefix, in order with the log's lines.
  static void writeMessage(const std::string& line);
  // printf-style formatting of the message, then write().
  static void format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  // The text as write() puts it on its line; for one-line messages that a
  // binary prints itself.
  static std::string escaped(const std::string& text);
  // Waits until the lines logged so far are on standard error, for a second
  // at most. Returns whether they all are. Done at exit() by itself; a
  // process that ends with _exit() calls it first.
  static bool flush();
  // Writes out the lines logged so far (a second at most) and ends the
  // writer thread; later lines are written by the thread that logs them.
  // False when standard error did not take them in time: the writer thread
  // then still waits in its write, and the process must end by _exit.
  static bool stopWriter();

  // Tests see every line written while an observer is installed (the text
  // after the prefix, escaped as written). Returns a token for removeObserver.
  static int addObserver(std::function<void(const std::string&)> observer);
  static void removeObserver(int token);
  // Turns the standard-error output off or on (tests with noisy loops).
  static void setQuiet(bool quiet);
};

}  // namespace platform
