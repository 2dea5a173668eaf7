// ScriptTimeZone: keeps the script engine's local time the same as libc's.
//
// The engine takes its zone from ICU's host zone, which reads TZ as a zone
// name only: a POSIX rule ("JST-9", "<+0530>-5:30", "EST5EDT,M3.2.0,M11.1.0")
// or a path leaves the script on /etc/localtime or on UTC while libc honours
// the rule, so the script's midnight would not be the process's. ICU's
// default-zone API does not reach the engine (it asks for the host zone), so
// the engine's own zone override, found in the library at run time (see
// EngineExtras.h), is the way in; it takes effect at once in every context
// of the process.
//
// The first engine of the process compares its local time with libc's over
// the coming year. When they differ anywhere, the engine is given a fixed
// zone with libc's offset now ("Etc/GMT-9", or "GMT+05:30" where whole hours
// do not fit), with one log line, and a new one each time libc's offset
// changes (a daylight-saving move), before the next script code runs. Each
// zone given is read back in a context of its own; the line says when the
// engine did not take it. Times are read from Clock, as the script's Date
// does.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <optional>
#include <string>

namespace platform {

class ScriptTimeZone {
 public:
  // From a new engine, on its thread, before any script runs in `context`.
  static void engineStarted(JSContextRef context);
  // From an engine before each entry into script code: cheap unless libc's
  // offset moved while the engine is on a substitute.
  static void follow();

  // The zone id the engine is given for an offset in seconds east of UTC;
  // nullopt for one the engine cannot take (a day or more).
  static std::optional<std::string> substituteFor(long offsetSeconds);
  // libc's offset in seconds east of UTC at `secondsSince1970`.
  static long libcOffsetAt(double secondsSince1970);
};

}  // namespace platform
