// StandardErrorDrain: descriptor 2 belongs to the log. Libraries write to it
// on their own (the script engine does at every start), without the log's
// prefix, in the middle of the log's lines, and a write there blocks the
// writing thread while nobody reads standard error.
//
// start() keeps the real standard error, as a descriptor of its own, for the
// log writer, and points descriptor 2 at a pipe. A thread of its own drains
// the pipe and logs each line written there as an ordinary log line
// (prefix, escaping, the line limit); it never waits for standard error, so
// no write to descriptor 2 can block for long. stop() logs what was written
// so far, ends the thread and puts the real standard error back.
#pragma once

#include <string>
#include <vector>

namespace platform {

class StandardErrorDrain {
 public:
  // A line written to descriptor 2 with no newline is logged once it holds
  // this many bytes.
  static constexpr size_t kLongestLine = 64 * 1024;

  // Once per process, before other threads start. The lines `dropped` are
  // left out, as they stand: known messages that tell the user nothing.
  // False, with nothing changed, when no pipe could be made.
  static bool start(std::vector<std::string> dropped);
  // Logs what descriptor 2 has taken, ends the thread and puts the real
  // standard error back on descriptor 2. Does nothing when not started; safe
  // from several threads.
  static void stop();
};

}  // namespace platform
