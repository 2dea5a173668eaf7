/*
 * Script-callable module whose one exported method answers its callback with a null first value
 * and the main bundle's short version.
 */
#include "XQVersion.h"

#include "foundation/Bundle.h"
#include "script/ModuleRegistry.h"

BROOKMESH_EXPORT_MODULE(XQVersion)

XQVersion::XQVersion() {
  exportMethod("getBundleVersion:(RCTResponseSenderBlock)callback", &XQVersion::getBundleVersion);
}

void XQVersion::getBundleVersion(platform::Callback callback) {
  callback({platform::Value(), platform::Bundle::main()->shortVersion()});
}
