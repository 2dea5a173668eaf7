// Entry points that the installed JavaScriptCore library exports but whose
// declarations its development package does not install.
#pragma once

#include <JavaScriptCore/JavaScript.h>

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

namespace WTF {
// Hands the engine's allocator's free pages back to the system, for every
// heap of the process. The allocator otherwise keeps what a collection or a
// released context freed, and gives it back only slowly or not at all.
void releaseFastMallocFreeMemory();
}  // namespace WTF
