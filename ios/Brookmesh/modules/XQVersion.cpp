/*
 * Answers the script layer with the main bundle's short version text.
 */
#include "XQVersion.h"

#include "foundation/Bundle.h"
#include "script/ModuleRegistry.h"

BROOKMESH_EXPORT_MODULE(XQVersion)

XQVersion::XQVersion() {
  exportMethod("getBundleVersion:(Callback)callback", &XQVersion::getBundleVersion);
}

void XQVersion::getBundleVersion(platform::Callback callback) {
  // The answer has two elements: null first, then the version.
  callback({platform::Value(), platform::Bundle::main()->shortVersion()});
}
