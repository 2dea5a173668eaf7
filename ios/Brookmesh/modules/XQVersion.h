// XQVersion: tells the script layer the app's short version text.
#pragma once

#include "script/BridgeModule.h"

class XQVersion : public platform::BridgeModule {
 public:
  XQVersion();

  // Exported: calls back with [null, the main bundle's
  // "CFBundleShortVersionString"], the empty text when the bundle has none.
  void getBundleVersion(platform::Callback callback);
};
