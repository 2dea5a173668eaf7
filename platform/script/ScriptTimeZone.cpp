#include "ScriptTimeZone.h"

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/Log.h"

namespace platform {

namespace {

// The engine's zone override takes the zone id as a view of 8-bit
// characters {characters, length, is8Bit}, passed by value. It is not in the
// engine's headers, so it is looked up by name; without it the engine keeps
// its own zone (one line says so).
struct ZoneIdView {
  const void* characters;
  unsigned length;
  bool is8Bit;
};
using ZoneOverride = bool (*)(ZoneIdView);
constexpr const char* kZoneOverrideSymbol = "_ZN3WTF19setTimeZoneOverrideENS_10StringViewE";

// A zone the engine reads agrees with libc's over the coming year; samples
// two weeks apart see every daylight-saving period.
constexpr double kSampleStep = 14 * 86400;
constexpr int kSamples = 27;

// The engine's offset at a time: its local wall time less UTC, to the second.
constexpr const char* kEngineOffsetFunction =
    "(function (t) { var d = new Date(t * 1000); return Date.UTC(d.getFullYear(), d.getMonth(), d.getDate(), "
    "d.getHours(), d.getMinutes(), d.getSeconds()) / 1000 - t; })";

std::mutex stateMutex;
bool decided = false;  // under stateMutex: the zone is the process's, looked at once
// Read without the lock on every entry into script code.
std::atomic<bool> onSubstitute{false};
std::atomic<long> followedOffset{0};

ZoneOverride zoneOverride() {
  static const ZoneOverride function =
      reinterpret_cast<ZoneOverride>(dlsym(RTLD_DEFAULT, kZoneOverrideSymbol));
  return function;
}

bool giveEngine(const std::string& zoneId) {
  ZoneOverride function = zoneOverride();
  return function && function(ZoneIdView{zoneId.data(), static_cast<unsigned>(zoneId.size()), true});
}

std::string tzDescription() {
  const char* tz = std::getenv("TZ");
  return tz ? "TZ \"" + std::string(tz) + "\"" : "the system zone (TZ unset)";
}

// "UTC+09:00", "UTC-03:30", "UTC+05:30:15".
std::string utcOffsetText(long offset) {
  long magnitude = std::labs(offset);
  char text[32];
  if (magnitude % 60 != 0) {
    std::snprintf(text, sizeof text, "UTC%c%02ld:%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600,
                  magnitude / 60 % 60, magnitude % 60);
  } else {
    std::snprintf(text, sizeof text, "UTC%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600,
                  magnitude / 60 % 60);
  }
  return text;
}

// Gives the engine a fixed zone with `offset`, with one line that says why
// (`why` ends with the subject of "uses").
// False when the engine could not be given one.
bool followOffset(long offset, const std::string& why) {
  followedOffset = offset;
  std::optional<std::string> zoneId = ScriptTimeZone::substituteFor(offset);
  if (zoneId && giveEngine(*zoneId)) {
    Log::format("script time zone: %s uses %s (libc's offset, %s)", why.c_str(), zoneId->c_str(),
                utcOffsetText(offset).c_str());
    return true;
  }
  Log::format("script time zone: %s cannot be given libc's offset, %s", why.c_str(), utcOffsetText(offset).c_str());
  return false;
}

// The function of kEngineOffsetFunction in `context`, made before any
// script has run in it, so that its Date is the engine's own.
JSObjectRef engineOffsetFunction(JSContextRef context) {
  JSStringRef source = JSStringCreateWithUTF8CString(kEngineOffsetFunction);
  JSValueRef function = JSEvaluateScript(context, source, nullptr, nullptr, 1, nullptr);
  JSStringRelease(source);
  return function ? JSValueToObject(context, function, nullptr) : nullptr;
}

double engineOffset(JSContextRef context, JSObjectRef offsetAt, double time) {
  JSValueRef argument = JSValueMakeNumber(context, time);
  JSValueRef offset = JSObjectCallAsFunction(context, offsetAt, nullptr, 1, &argument, nullptr);
  return offset ? JSValueToNumber(context, offset, nullptr) : NAN;
}

bool engineAgreesOverTheComingYear(JSContextRef context, JSObjectRef offsetAt, double now) {
  for (int sample = 0; sample < kSamples; ++sample) {
    double time = now + sample * kSampleStep;
    if (engineOffset(context, offsetAt, time) != ScriptTimeZone::libcOffsetAt(time)) return false;
  }
  return true;
}

}  // namespace

void ScriptTimeZone::engineStarted(JSContextRef context) {
  std::lock_guard<std::mutex> lock(stateMutex);
  if (decided) return;
  decided = true;
  double now = std::floor(Clock::now());
  JSObjectRef offsetAt = engineOffsetFunction(context);
  if (!offsetAt || engineAgreesOverTheComingYear(context, offsetAt, now)) return;
  if (!zoneOverride()) {
    Log::format("script time zone: the script engine does not read %s and cannot be given another zone",
                tzDescription().c_str());
    return;
  }
  long offset = libcOffsetAt(now);
  if (followOffset(offset, "the script engine does not read " + tzDescription() + "; it") &&
      engineOffset(context, offsetAt, now) != offset) {
    Log::write("script time zone: the script engine did not take the zone it was given; its local time is not libc's");
    return;
  }
  onSubstitute = true;
}

void ScriptTimeZone::follow() {
  if (!onSubstitute) return;
  long offset = libcOffsetAt(Clock::now());
  if (offset == followedOffset) return;
  std::lock_guard<std::mutex> lock(stateMutex);
  if (offset == followedOffset) return;  // another engine was first
  followOffset(offset, "libc's offset changed; the script engine");
}

std::optional<std::string> ScriptTimeZone::substituteFor(long offsetSeconds) {
  long magnitude = std::labs(offsetSeconds);
  if (magnitude >= 86400) return std::nullopt;
  // The named fixed zones run from UTC-12 to UTC+14 and count west of UTC:
  // UTC+09:00 is "Etc/GMT-9".
  if (magnitude % 3600 == 0 && offsetSeconds >= -12 * 3600 && offsetSeconds <= 14 * 3600) {
    if (offsetSeconds == 0) return "Etc/GMT";
    return std::string("Etc/GMT") + (offsetSeconds > 0 ? "-" : "+") + std::to_string(magnitude / 3600);
  }
  std::string id = utcOffsetText(offsetSeconds);
  return "GMT" + id.substr(3);
}

// A moment outside the calendar range (NaN from an invalid script date)
// takes the offset of the nearest one inside it: no cast out of range.
long ScriptTimeZone::libcOffsetAt(double secondsSince1970) {
  const double inRange = Date(secondsSince1970).clampedToCalendarRange().timeIntervalSince1970();
  auto time = static_cast<std::time_t>(std::floor(inRange));
  std::tm local{};
  if (!localtime_r(&time, &local)) return 0;
  return local.tm_gmtoff;
}

}  // namespace platform
