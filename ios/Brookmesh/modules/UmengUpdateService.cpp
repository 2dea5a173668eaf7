/*
 * Lets the script layer start the store update check, which is keyed by the "umengAppKey" setting.
 */
#include "UmengUpdateService.h"

#include <optional>

#include "foundation/Settings.h"
#include "script/ModuleRegistry.h"
#include "services/StoreUpdateChecker.h"

BROOKMESH_EXPORT_MODULE(UmengUpdateService)

UmengUpdateService::UmengUpdateService() { exportMethod("update", &UmengUpdateService::update); }

void UmengUpdateService::update() {
  // The app key is read from settings on each call, so a changed setting takes effect on the next
  // check; nullopt means no channel.
  platform::StoreUpdateChecker::shared().checkWithAppkey(platform::Settings::string("umengAppKey"), std::nullopt);
}
