// ScriptHeapSize: the size of a context group's heap, as the engine's heap
// statistics give it, for the script heap limit. An engine whose statistics
// give no positive size leaves the limit without effect; check() says so in
// one line when the script layer starts, rather than a limit that never
// fires.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <string>

#include "EngineEntryPoints.h"

namespace platform {

class ScriptHeapSize {
 public:
  // The heap's size in bytes; 0 when the statistics do not give one.
  static uint64_t measure(JSContextRef context, const EngineEntryPoints& engine = EngineEntryPoints::installed());
  // Whether the statistics give a positive size in `context`; when they do
  // not, one line: "script heap limit unavailable: " and the reason.
  static bool check(JSContextRef context, const EngineEntryPoints& engine);
  // check() with the installed engine, once per process.
  static void checkOnce(JSContextRef context);

 private:
  // The size, or 0 with `reason` set.
  static uint64_t read(JSContextRef context, const EngineEntryPoints& engine, std::string& reason);
};

}  // namespace platform
