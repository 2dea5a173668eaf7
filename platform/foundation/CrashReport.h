// CrashReport: a process ended by a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) leaves a line on the real standard error saying which
// signal, on which thread, followed by the backtrace one frame a line:
//
//   2026-12-14 08:00:00.123 brookmesh[4242] fatal signal SIGSEGV (segmentation fault) at 0x0 on thread "JavaScript" (4250); backtrace:
//       #0 /usr/bin/brookmesh(+0x1b2c3)[0x55d0c0a1b2c3]
//
// Before the line it copies out what descriptor 2 has taken and the log has
// not yet read (see StandardErrorDrain): the message a library writes just
// before it aborts. Lines queued in the log's writer and not yet written are
// lost with the process.
//
// The handler uses only async-signal-safe calls (backtrace() is loaded at
// install(), so that its first use does not load a library in the handler).
// It then hands the signal on: to the handler that was there before
// install() (a sanitizer's, which reports and ends the process its own way),
// else to the default action, so that the process dies by the signal and
// leaves a core dump where they are enabled. A fault is taken again by the
// instruction that caused it; a signal that was sent is sent again.
//
// The script engine installs its own handlers for SIGSEGV and SIGBUS when it
// starts, later, and passes on to ours the faults that are not its own.
// Only one thread writes: another one that crashes meanwhile waits for the
// end the first one brings.
#pragma once

namespace platform {

class CrashReport {
 public:
  // Once per process, early in start-up, before the script engine starts;
  // also gives the calling thread an alternate signal stack, so that a stack
  // overflow there is reported too. Later calls do nothing.
  static void install();
  // Where the line goes: the process's real standard error.
  static void setDescriptor(int fd);
  // The reading end of descriptor 2's pipe, non-blocking, or -1.
  static void setUnreadSource(int fd);
};

}  // namespace platform
