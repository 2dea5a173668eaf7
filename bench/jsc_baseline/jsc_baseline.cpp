// jsc_baseline FILE: the least a process needs to run the app's script
// bundle: JavaScriptCore alone evaluates the script API's stub, FILE and the
// bundle's entry in a fresh context, writes the entry line to standard error
// and waits until a signal ends it. bench_app_startup measures the app
// against it; it links nothing but the engine's library.
#include <JavaScriptCore/JavaScript.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "../ScriptApiStub.h"

namespace {

bool evaluate(JSGlobalContextRef context, const std::string& source) {
  JSStringRef script = JSStringCreateWithUTF8CString(source.c_str());
  JSValueRef exception = nullptr;
  JSEvaluateScript(context, script, nullptr, nullptr, 1, &exception);
  JSStringRelease(script);
  return exception == nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jsc_baseline BUNDLE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bundle{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) return 1;
  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  if (!evaluate(context, benchstub::kScriptApiStub) || !evaluate(context, bundle) ||
      !evaluate(context, benchstub::kRunEntry)) {
    std::fprintf(stderr, "jsc_baseline: the bundle did not run\n");
    return 1;
  }
  std::fprintf(stderr, "%s\n", benchstub::kEntryLine);
  std::fflush(stderr);
  pause();  // until the benchmark ends it, as it ends the app
  return 0;
}
