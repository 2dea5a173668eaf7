/*
 * Builds the process's option and statistics table from the installed library: two wrappers turn
 * the GLib boolean option calls into plain ints, and the statistics function goes in unchanged.
 */
#include "EngineEntryPoints.h"

#include <jsc/jsc.h>

#include "EngineExtras.h"

namespace platform {

namespace {

int setInstalledBoolean(const char* name, int value) { return jsc_options_set_boolean(name, value ? TRUE : FALSE); }

int getInstalledBoolean(const char* name, int* value) {
  gboolean read = FALSE;
  const gboolean known = jsc_options_get_boolean(name, &read);
  *value = read;
  return known;
}

}  // namespace

const EngineEntryPoints& EngineEntryPoints::installed() {
  // A function-local static: built once, on first use, and the same reference is returned each
  // time.
  static const EngineEntryPoints entryPoints{setInstalledBoolean, getInstalledBoolean,
                                             JSGetMemoryUsageStatistics};
  return entryPoints;
}

}  // namespace platform
