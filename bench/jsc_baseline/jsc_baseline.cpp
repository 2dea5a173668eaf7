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

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jsc_baseline BUNDLE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bundle{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) return 1;
  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  if (!benchstub::evaluate(context, benchstub::kScriptApiStub) || !benchstub::evaluate(context, bundle) ||
      !benchstub::evaluate(context, benchstub::kRunEntry)) {
    std::fprintf(stderr, "jsc_baseline: the bundle did not run\n");
    return 1;
  }
  std::fprintf(stderr, "%s\n", benchstub::kEntryLine);
  std::fflush(stderr);
  pause();  // until the benchmark ends it, as it ends the app
  return 0;
}
