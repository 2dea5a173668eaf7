// Entry points that the installed JavaScriptCore library exports but whose
// declarations its development package does not install: every declaration
// the script layer makes by hand is here. They were checked against the
// version below (pkg-config javascriptcoregtk-4.1); CMake warns when another
// is installed. Each use checks what it gets at run time and says so in one
// line when the engine does not answer as expected.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#define BROOKMESH_ENGINE_CHECKED_VERSION "2.50.6"

extern "C" {

// Asked on the script's thread once the script has run for the limit in
// seconds of its thread's processor time; true ends the script with an
// exception that it cannot catch. After false the limit is not armed again
// unless the function sets it anew.
using ScriptTimeLimitReached = bool (*)(JSContextRef context, void* data);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   ScriptTimeLimitReached reached, void* data);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);

// An object describing the heap of the context's group: "heapSize",
// "heapCapacity" (bytes), "extraMemorySize", object counts. It walks the
// heap, so its cost grows with the number of objects.
JS_EXPORT JSObjectRef JSGetMemoryUsageStatistics(JSContextRef context);

// A full collection of the context's heap, done before it returns (the public
// JSGarbageCollect only hints that one may be due).
JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef context);

// `function` is called with (promise, reason) for each promise that is
// rejected with no handler by the time the engine's job queue is empty.
JS_EXPORT void JSGlobalContextSetUnhandledRejectionCallback(JSGlobalContextRef context, JSObjectRef function,
                                                            JSValueRef* exception);
}

namespace platform {

// The key of JSGetMemoryUsageStatistics that the heap limit reads: the blocks
// the heap holds and the memory reported beside them (array buffers, long
// strings), what the process pays for it.
constexpr const char* kEngineHeapCapacityKey = "heapCapacity";

// The engine's zone override, a C++ function taking the zone id as a view of
// 8-bit characters {characters, length, is8Bit}, passed by value; true when
// the id names a zone. Looked up by its symbol at run time, so that a library
// without it still loads.
struct EngineZoneIdView {
  const void* characters;
  unsigned length;
  bool is8Bit;
};
using EngineZoneOverride = bool (*)(EngineZoneIdView zoneId);
constexpr const char* kEngineZoneOverrideSymbol = "_ZN3WTF19setTimeZoneOverrideENS_10StringViewE";

}  // namespace platform

namespace WTF {
// Hands the engine's allocator's free pages back to the system, for every
// heap of the process. The allocator otherwise keeps what a collection or a
// released context freed, and gives it back only slowly or not at all.
void releaseFastMallocFreeMemory();
}  // namespace WTF
