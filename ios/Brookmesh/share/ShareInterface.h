// ShareInterface: the share sheet's interface file, built in code. It makes
// the ShareViewController with a full-screen root view that holds the
// sliding panel; the panel holds the five share buttons (made by class name),
// the separator and the cancel button, wired to the controller's actions.
#pragma once

class ShareInterface {
 public:
  static constexpr const char* kName = "ShareViewController";

  // Registers the interface under kName and the ShareButton class (again is
  // harmless). The app registers them while the process starts.
  static void registerInterface();
};
