// EngineEntryPoints: the engine's functions through which the script layer
// sets and checks its settings, as a table. The process uses installed();
// a test fills a table of its own to stand in for an engine that refuses an
// option or gives other statistics.
#pragma once

#include <JavaScriptCore/JavaScript.h>

namespace platform {

struct EngineEntryPoints {
  // As jsc_options_set_boolean and jsc_options_get_boolean: false for an
  // option the engine does not know.
  int (*setBooleanOption)(const char* name, int value);
  int (*getBooleanOption)(const char* name, int* value);
  // As JSGetMemoryUsageStatistics.
  JSObjectRef (*memoryUsageStatistics)(JSContextRef context);

  // The installed library's.
  static const EngineEntryPoints& installed();
};

}  // namespace platform
