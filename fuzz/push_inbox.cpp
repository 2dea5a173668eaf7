// A file dropped into the push inbox, as PushInbox finds it: written in
// place, then left unchanged until it has settled. Every file leaves the
// folder, delivered when it holds a JSON object and moved to rejected/
// otherwise; a delivered notification goes on to the script layer as JSON.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzScratch.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "foundation/RunLoop.h"
#include "script/ScriptJson.h"
#include "services/PushInbox.h"

namespace {

std::optional<platform::Dictionary> delivered;

platform::PushInbox& inbox() {
  static platform::PushInbox* started = [] {
    platform::RunLoop::bindMainToCurrentThread();
    platform::Clock::useManual(1.8e9);
    auto* inbox = new platform::PushInbox();  // lives as long as the process
    inbox->setHandler([](const platform::Dictionary& notification) {
      delivered = notification;
      (void)platform::ScriptJson::encode(platform::Value(notification));
    });
    inbox->start();
    return inbox;
  }();
  return *started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratch::get();
  platform::PushInbox& push = inbox();
  const std::string path = platform::PushInbox::folderPath() + "/notification.json";
  delivered.reset();
  FuzzScratch::writeFile(path, data, size);
  push.deliverCompleteFiles();
  platform::Clock::advance(platform::PushInbox::kSettleSeconds + 1);
  push.deliverCompleteFiles();
  platform::RunLoop::main().runPending();

  FUZZ_CHECK(::access(path.c_str(), F_OK) != 0);
  const auto value = size <= platform::PushInbox::kMaxFileBytes
                         ? platform::Json::parse(platform::Bytes(data, data + size))
                         : std::nullopt;
  const bool isObject = value && value->isDictionary();
  FUZZ_CHECK(delivered.has_value() == isObject);
  return 0;
}
