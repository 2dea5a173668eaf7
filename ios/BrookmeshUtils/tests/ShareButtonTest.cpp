/*
 * Tests a share button view that holds an icon image view and a caption label, which it builds
 * only when it is loaded from a registered interface. SetUp makes a temporary app bundle holding
 * one PNG named weixin and registers the button's view class. loadButton then loads one button at
 * a chosen frame inside a 375-by-200 root. Each test sets the image and share names and calls
 * layoutIfNeeded, because the names reach the subviews only during layout. It then checks the
 * icon, the caption and their frames.
 */
#include "ShareButton.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/Bundle.h"
#include "testsupport/TempDeviceRoot.h"
#include "uikit/InterfaceLoader.h"

using namespace platform;

namespace {

// An interface holding one share button of `frame`, made by class name.
class ButtonHolder : public UIViewController {
 public:
  // Set by the builder closure in loadButton; it is null when the view made from kClassName is not
  // a ShareButton, since dynamic_pointer_cast then yields null.
  std::shared_ptr<ShareButton> button;
};

class ShareButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle_ = root_.path() + "/Brookmesh.app";
    std::filesystem::create_directories(bundle_);
    writeIcon(bundle_ + "/weixin.png", 60, 60);
    Bundle::setMain(bundle_);
    // Must run before any loadButton call, so that makeView can build a ShareButton from
    // kClassName.
    ShareButton::registerViewClass();
  }
  void TearDown() override { Bundle::setMain(""); }

  // Paints a solid green ARGB image of the given size and writes it as a PNG, so a lookup by image
  // name finds a real file in the main bundle.
  static void writeIcon(const std::string& path, int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0.7, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
  }

  static std::shared_ptr<ShareButton> loadButton(const CGRect& frame) {
    // The closure captures frame by value, so it still holds the requested frame when the loader
    // runs it later.
    InterfaceLoader::registerInterface("OneShareButton", [frame](InterfaceBuilder& b) {
      auto holder = b.makeController<ButtonHolder>();
      auto root = b.make<UIView>(CGRectMake(0, 0, 375, 200));
      holder->button = std::dynamic_pointer_cast<ShareButton>(b.makeView(ShareButton::kClassName, frame));
      root->addSubview(holder->button);
      holder->setView(root);
      b.setOwner(holder);
    });
    auto holder = InterfaceLoader::load<ButtonHolder>("OneShareButton");
    // Null when the interface fails to load; callers ASSERT on it before using the button.
    return holder ? holder->button : nullptr;
  }

  testsupport::TempDeviceRoot root_;
  std::string bundle_;
};

TEST_F(ShareButtonTest, WokenFromAnInterfaceItCentresIconOverCaption) {
  auto button = loadButton(CGRectMake(0, 30, 60, 60));
  ASSERT_TRUE(button);
  ASSERT_TRUE(button->icon() && button->text());
  // Built at their initial frames; the caption above the icon.
  EXPECT_EQ(button->icon()->frame(), CGRectMake(0, 0, 30, 26));
  EXPECT_EQ(button->text()->frame(), CGRectMake(0, 30, 50, 20));
  EXPECT_EQ(button->icon()->contentMode(), UIViewContentModeScaleAspectFit);
  EXPECT_EQ(button->text()->textAlignment(), NSTextAlignmentCenter);
  EXPECT_EQ(button->text()->font().pointSize(), 12);
  ASSERT_EQ(button->subviews().size(), 2u);
  // The caption is the second subview, so it draws above the icon.
  EXPECT_EQ(button->subviews()[1], button->text());

  button->setImgName("weixin");
  button->setShareName("微信");
  button->layoutIfNeeded();
  EXPECT_TRUE(button->icon()->image());
  EXPECT_EQ(button->text()->text(), "微信");
  // The icon is centred horizontally, (60 - 30) / 2 = 15, and keeps its 30-by-26 size. The caption
  // spans the full button width at y 43.
  EXPECT_EQ(button->icon()->frame(), CGRectMake(15, 7, 30, 26));
  EXPECT_EQ(button->text()->frame(), CGRectMake(0, 43, 60, 20));

  // The height plays no part; the width does.
  button->setFrame(CGRectMake(0, 0, 93.75, 10));
  button->layoutIfNeeded();
  // Worked example: (93.75 - 30) / 2 = 31.875. The y values 7 and 43 stay the same although the
  // height is now 10.
  EXPECT_EQ(button->icon()->frame(), CGRectMake(31.875, 7, 30, 26));
  EXPECT_EQ(button->text()->frame(), CGRectMake(0, 43, 93.75, 20));
}

TEST_F(ShareButtonTest, MissingImageOrCaptionLeavesThatSubviewEmpty) {
  struct Case {
    const char* imgName;
    const char* shareName;
  };
  // The cases are both names empty, an image name with no file, and a relative path that climbs
  // out of the bundle folder. None of them yields an image, yet the caption still shows shareName
  // at its laid-out frame.
  for (const Case& c : {Case{"", ""}, Case{"noSuchImage", "QQ"}, Case{"../weixin", ""}}) {
    SCOPED_TRACE(c.imgName);
    auto button = loadButton(CGRectMake(0, 0, 60, 60));
    ASSERT_TRUE(button);
    button->setImgName(c.imgName);
    button->setShareName(c.shareName);
    button->layoutIfNeeded();
    EXPECT_FALSE(button->icon()->image());
    EXPECT_EQ(button->text()->text(), c.shareName);
    EXPECT_EQ(button->text()->frame(), CGRectMake(0, 43, 60, 20));
  }
}

TEST_F(ShareButtonTest, NewNamesShowAtTheNextLayoutPass) {
  auto button = loadButton(CGRectMake(0, 0, 60, 60));
  ASSERT_TRUE(button);
  button->setShareName("QQ");
  button->layoutIfNeeded();

  button->setImgName("weixin");
  button->setShareName("QQ空间");
  // The setters only store the names. The subviews keep their old content until layout, while
  // imgName() already reports the new value.
  EXPECT_FALSE(button->icon()->image());
  EXPECT_EQ(button->text()->text(), "QQ");
  EXPECT_EQ(button->imgName(), "weixin");
  button->layoutIfNeeded();
  EXPECT_TRUE(button->icon()->image());
  EXPECT_EQ(button->text()->text(), "QQ空间");
}

TEST_F(ShareButtonTest, ButtonMadeInCodeHasNoSubviews) {
  // Made with the constructor, not by the interface loader, so no icon or caption exists. The
  // setters and layout must cope with both being null.
  auto button = std::make_shared<ShareButton>(CGRectMake(0, 0, 60, 60));
  button->setImgName("weixin");
  button->setShareName("微信");
  button->layoutIfNeeded();
  EXPECT_FALSE(button->icon());
  EXPECT_FALSE(button->text());
  EXPECT_TRUE(button->subviews().empty());
}

}  // namespace
