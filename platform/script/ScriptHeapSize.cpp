/*
 * Reads the heap size from the engine's memory usage statistics and turns each way that reading
 * can fail into a zero plus a reason. measure() drops the reason, check() logs it with the
 * JavaScriptCore version, and checkOnce() runs check() a single time per process with the
 * installed entry points.
 */
#include "ScriptHeapSize.h"

#include <jsc/jsc.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "EngineExtras.h"
#include "foundation/Log.h"

namespace platform {

namespace {

// Converts any script value to UTF-8 for the log line; when the conversion yields no string the
// text is "(no text)".
std::string textOf(JSContextRef context, JSValueRef value) {
  JSStringRef text = JSValueToStringCopy(context, value, nullptr);
  if (!text) return "(no text)";
  std::vector<char> buffer(JSStringGetMaximumUTF8CStringSize(text));
  JSStringGetUTF8CString(text, buffer.data(), buffer.size());
  JSStringRelease(text);
  return buffer.data();
}

}  // namespace

uint64_t ScriptHeapSize::measure(JSContextRef context, const EngineEntryPoints& engine) {
  std::string reason;
  return read(context, engine, reason);
}

bool ScriptHeapSize::check(JSContextRef context, const EngineEntryPoints& engine) {
  std::string reason;
  if (read(context, engine, reason) > 0) return true;
  Log::format("script heap limit unavailable: %s (JavaScriptCore %u.%u.%u); scripts run without a heap limit",
              reason.c_str(), jsc_get_major_version(), jsc_get_minor_version(), jsc_get_micro_version());
  return false;
}

void ScriptHeapSize::checkOnce(JSContextRef context) {
  static std::once_flag checked;
  // Only the context of the first call is checked; later calls, from any context, do nothing.
  std::call_once(checked, [context] { check(context, EngineEntryPoints::installed()); });
}

uint64_t ScriptHeapSize::read(JSContextRef context, const EngineEntryPoints& engine, std::string& reason) {
  JSObjectRef statistics = engine.memoryUsageStatistics(context);
  if (!statistics) {
    reason = "the engine gave no heap statistics";
    return 0;
  }
  JSStringRef key = JSStringCreateWithUTF8CString(kEngineHeapCapacityKey);
  const bool present = JSObjectHasProperty(context, statistics, key);
  JSValueRef value = present ? JSObjectGetProperty(context, statistics, key, nullptr) : nullptr;
  JSStringRelease(key);
  if (!value) {
    reason = std::string("the engine's heap statistics have no \"") + kEngineHeapCapacityKey + "\"";
    return 0;
  }
  const double bytes = JSValueIsNumber(context, value) ? JSValueToNumber(context, value, nullptr) : NAN;
  // The negated test also rejects NaN, so a non-number, zero, a fraction below one, or 2^64 or
  // more all count as no size; 1.5e9 passes and becomes 1500000000.
  if (!(bytes >= 1 && bytes < 0x1p64)) {
    reason = std::string("the engine's heap statistics give \"") + kEngineHeapCapacityKey + "\" as " +
             textOf(context, value);
    return 0;
  }
  return static_cast<uint64_t>(bytes);
}

}  // namespace platform
