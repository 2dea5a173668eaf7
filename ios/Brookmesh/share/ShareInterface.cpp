/*
 * Builds the share sheet's view tree in code and registers it with the interface loader during
 * static initialization. build makes the controller and a full-screen root holding a white panel
 * of one-row height. It fills the panel with share buttons, a separator and a cancel button, and
 * hands each piece to the controller through its setters. Every inner frame is left at zero
 * because ShareViewController::layoutShareButtons sets them once the view loads.
 */
#include "ShareInterface.h"

#include "ShareButton.h"
#include "ShareViewController.h"
#include "uikit/InterfaceLoader.h"
#include "uikit/UIScreen.h"

using namespace platform;

namespace {

UIColor separatorColor() { return UIColor(0.87, 0.87, 0.87, 1); }
UIColor captionColor() { return UIColor(0.2, 0.2, 0.2, 1); }

std::shared_ptr<ShareButton> makeShareButton(InterfaceBuilder& b, const std::shared_ptr<ShareViewController>& owner,
                                             void (ShareViewController::*action)(UIControl&)) {
  // A made view that is not a ShareButton casts to null and gets no target; that null outlet later
  // makes hasOutlets fail, so the controller skips its layout.
  auto button = std::dynamic_pointer_cast<ShareButton>(b.makeView(ShareButton::kClassName, CGRectZero));
  if (button) button->addTarget(owner, action, UIControlEventTouchUpInside);
  return button;
}

// The panel waits below the screen; the controller lays it out when its
// view loads.
void build(InterfaceBuilder& b) {
  auto controller = b.makeController<ShareViewController>();
  CGRect screen = UIScreen::mainScreen().bounds();

  auto root = b.make<UIView>(screen);
  auto panel = b.make<UIView>(CGRectMake(0, screen.size.height, screen.size.width, ShareViewController::kPanelHeight));
  panel->setBackgroundColor(UIColor::whiteColor());
  root->addSubview(panel);

  controller->setWeChat(makeShareButton(b, controller, &ShareViewController::WeChatShare));
  controller->setFriends(makeShareButton(b, controller, &ShareViewController::FriendsShare));
  controller->setQq(makeShareButton(b, controller, &ShareViewController::QQShare));
  controller->setQqZone(makeShareButton(b, controller, &ShareViewController::QQZoneShare));
  controller->setSina(makeShareButton(b, controller, &ShareViewController::SinaShare));
  for (const auto& button : {controller->weChat(), controller->friends(), controller->qq(), controller->qqZone(),
                             controller->sina()}) {
    // Null outlets from makeShareButton are left out of the panel.
    if (button) panel->addSubview(button);
  }

  auto line = b.make<UIView>(CGRectZero);
  line->setBackgroundColor(separatorColor());
  panel->addSubview(line);

  auto cancel = b.make<UIButton>(CGRectZero);
  cancel->setTitle("取消");
  cancel->setTitleColor(captionColor());
  cancel->addTarget(controller, &ShareViewController::didSelectedCancle, UIControlEventTouchUpInside);
  panel->addSubview(cancel);

  controller->setBgView(panel);
  controller->setLine(line);
  controller->setCancleBtn(cancel);
  controller->setView(root);
  b.setOwner(controller);
}

// Calls registerInterface while this file's statics initialize, so the interface name is known
// before any load by name.
[[maybe_unused]] const bool registered = (ShareInterface::registerInterface(), true);

}  // namespace

void ShareInterface::registerInterface() {
  ShareButton::registerViewClass();
  InterfaceLoader::registerInterface(kName, build);
}
