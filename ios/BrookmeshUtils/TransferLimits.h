// TransferLimits: what every transfer to or from a server must keep, from
// the settings. An answer of the interface server holds at most
// "maxAnswerBytes" (1 MiB); a transfer that moves fewer than
// "transferStallBytes" (1 KiB) within "transferStallSeconds" (30 s) fails.
// Each can be overridden from the environment like every setting.
#pragma once

#include <cstdint>

#include "foundation/URLRequest.h"

class TransferLimits {
 public:
  static uint64_t maxAnswerBytes();
  // Sets the stall limit of `request` from the settings.
  static void applyStallLimit(platform::URLRequest& request);
};
