// UmengUpdateService: lets the script layer start the store update check.
// Whatever the check finds is the update-check client's own business.
#pragma once

#include "script/BridgeModule.h"

class UmengUpdateService : public platform::BridgeModule {
 public:
  UmengUpdateService();

  // Exported: hands the check the "umengAppKey" setting and no channel. Not
  // guarded against repeated calls; each one starts a check.
  void update();
};
