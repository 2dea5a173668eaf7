// The interface server's answer to a traffic report, read as the reporter
// reads it: InterfaceReply, its summary for the log and whether it counts
// as answered. The summary of a long answer stays short.
#include <cstddef>
#include <cstdint>

#include "FuzzScratch.h"
#include "InterfaceReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratch::get();
  const InterfaceReply reply = InterfaceReply::parse(platform::Bytes(data, data + size));
  if (!reply.json()) {
    FUZZ_CHECK(!reply.parseError().description.empty());
    return 0;
  }
  const std::string summary = reply.summary();
  FUZZ_CHECK(summary.size() <= 1024);
  if (reply.isAnswered()) FUZZ_CHECK(reply.json()->isDictionary());
  return 0;
}
