// ScriptApiStub: the script API that the app's bundle uses, with no native
// side: every module method the bundle calls answers at once with an empty
// result. Evaluated before the bundle by the bare JavaScriptCore baseline.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <string>

namespace benchstub {

constexpr const char* kScriptApiStub = R"JS(
var console = { log: function () {}, warn: function () {}, error: function () {} };
// Timers are taken and never fire: the bundle's midnight timer lies beyond any run.
var setTimeout = function () { return 0; };
var clearTimeout = function () {};
var Bridge = {
  modules: {
    XQJPushInterface: { getPushInfos: function (cb) { cb({ isLaunch: '0', userInfos: {} }); } },
    DeviceHelper: { getLocation: function (cb) { cb(''); } },
    XQFlowInfoInterface: {
      getFlowInfo: function (start, end, cb) { cb({ info: { totalList: [] } }); },
      getFlowCount: function (start, end, cb) { cb({ count: 0 }); }
    },
    FlowScoreService: { setFlowScore: function () {} }
  },
  constants: {},
  entries: {},
  addListener: function () { return { remove: function () {} }; },
  registerApp: function (name, fn) { Bridge.entries[name] = fn; }
};
)JS";

// Runs the entry the bundle registered, as the root view does.
constexpr const char* kRunEntry = "Bridge.entries.Brookmesh({ rootTag: 1, initialProps: {} });";

// The line both the app and the baseline write once the entry has run.
constexpr const char* kEntryLine = "Brookmesh script: entry running";

// Evaluates one script in the context; false when it threw.
inline bool evaluate(JSGlobalContextRef context, const std::string& source) {
  JSStringRef script = JSStringCreateWithUTF8CString(source.c_str());
  JSValueRef exception = nullptr;
  JSEvaluateScript(context, script, nullptr, nullptr, 1, &exception);
  JSStringRelease(script);
  return exception == nullptr;
}

}  // namespace benchstub
