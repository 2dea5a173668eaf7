/*
 * Returns one shared screen, made on the first call.
 */
#include "UIScreen.h"

namespace platform {

UIScreen& UIScreen::mainScreen() {
  static UIScreen screen;
  return screen;
}

}  // namespace platform
