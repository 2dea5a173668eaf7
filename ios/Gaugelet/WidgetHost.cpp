/*
 * Stands in for the widget's host. It loads the registered interface, gives the controller an
 * extension context and puts it in a clear window of the widget's frame. It then shows, hides,
 * reads back or renders the widget.
 */
#include "WidgetHost.h"

#include "TodayInterface.h"
#include "uikit/InterfaceLoader.h"
#include "uikit/NSExtensionContext.h"
#include "uikit/Renderer.h"
#include "uikit/UIScreen.h"

using namespace platform;

WidgetHost::WidgetHost() {
  // Registration comes first because the load looks the interface up by kName. A failed load
  // leaves window_ empty, so appear and disappear do nothing and snapshot fails.
  TodayInterface::registerInterface();
  controller_ = InterfaceLoader::load<TodayViewController>(TodayInterface::kName);
  if (!controller_) return;
  controller_->setExtensionContext(std::make_shared<NSExtensionContext>());
  window_ = std::make_shared<UIWindow>(TodayInterface::widgetFrame());
  window_->setBackgroundColor(UIColor::clearColor());
  window_->setRootViewController(controller_);
}

void WidgetHost::appear() {
  if (window_) window_->makeKeyAndVisible();
}

void WidgetHost::disappear() {
  if (window_) window_->setHidden(true);
}

std::string WidgetHost::summaryLine() const {
  if (!controller_) return "";
  std::string badge = controller_->colorView() && controller_->colorView()->titleLbl()
                          ? controller_->colorView()->titleLbl()->text()
                          : "";
  std::string tip = controller_->descLabl() ? controller_->descLabl()->text() : "";
  // Missing parts give empty text, so a controller with neither badge label nor tip yields a lone
  // space.
  return badge + " " + tip;
}

bool WidgetHost::snapshot(const std::string& path, std::string* error) const {
  if (!window_) {
    if (error) *error = "the widget has no window";
    return false;
  }
  return Renderer::renderToPNG(*window_, path, UIScreen::mainScreen().scale(), error);
}

void WidgetHost::openApp() {
  if (controller_) controller_->openContainingApp();
}
