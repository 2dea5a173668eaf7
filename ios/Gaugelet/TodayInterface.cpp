#include "TodayInterface.h"

#include "TodayViewController.h"
#include "XQColorView.h"
#include "uikit/InterfaceLoader.h"
#include "uikit/UIScreen.h"
#include "uikit/UITapGestureRecognizer.h"

using namespace platform;

namespace {

constexpr double kHeight = 120;
// Wide enough for "100" in the badge's bold 40-point font.
constexpr double kBadgeSide = 96;
constexpr double kMargin = 16;
// The text column runs closer to the badge and the edge than the margin, so
// that the longest tips (17 glyphs of the 14-point font, 238 points) fit one
// line of a 375-point screen and never leave their last glyphs alone below.
constexpr double kTextGap = 12;
constexpr double kTextEndMargin = 8;

UIColor widgetBackground() { return UIColor(242 / 255.0, 242 / 255.0, 247 / 255.0, 1); }

void build(InterfaceBuilder& b) {
  auto controller = b.makeController<TodayViewController>();
  CGRect frame = TodayInterface::widgetFrame();

  auto root = b.make<UIView>(frame);
  root->setBackgroundColor(widgetBackground());
  root->layer().setCornerRadius(13);
  root->setClipsToBounds(true);

  auto badge = b.make<XQColorView>(TodayInterface::badgeFrame());
  badge->setBackgroundColor(UIColor::clearColor());

  double textX = kMargin + kBadgeSide + kTextGap;
  double textWidth = frame.size.width - textX - kTextEndMargin;
  auto title = b.make<UILabel>(CGRectMake(textX, 26, textWidth, 24));
  title->setText("流量健康指数");
  title->setFont(UIFont::boldSystemFontOfSize(17));
  title->setTextColor(UIColor(28 / 255.0, 28 / 255.0, 30 / 255.0, 1));

  auto tip = b.make<UILabel>(CGRectMake(textX, 54, textWidth, 42));
  tip->setFont(UIFont::systemFontOfSize(14));
  tip->setTextColor(UIColor(99 / 255.0, 99 / 255.0, 102 / 255.0, 1));
  tip->setNumberOfLines(2);

  root->addSubview(badge);
  root->addSubview(title);
  root->addSubview(tip);

  // The whole widget is the control that opens the app.
  auto tap = std::make_shared<UITapGestureRecognizer>();
  tap->addTarget(controller, &TodayViewController::openContainingApp);
  root->addGestureRecognizer(tap);

  controller->setColorView(badge);
  controller->setTitleLabl(title);
  controller->setDescLabl(tip);
  controller->setView(root);
  b.setOwner(controller);
}

}  // namespace

CGRect TodayInterface::widgetFrame() { return CGRectMake(0, 0, UIScreen::mainScreen().bounds().size.width, kHeight); }

CGRect TodayInterface::badgeFrame() { return CGRectMake(kMargin, (kHeight - kBadgeSide) / 2, kBadgeSide, kBadgeSide); }

void TodayInterface::registerInterface() { InterfaceLoader::registerInterface(kName, build); }
