/*
 * Renders view trees to PNG files under a temporary device root and reads them back through Cairo
 * to check the colour of pixels. Covered are drawRect drawing, scale, backgrounds with rounded
 * corners and clipping, hidden and faded views, and text in labels and buttons. Picture reads the
 * file in its constructor, before the next render overwrites the same path, and turns the
 * premultiplied pixels back into plain 0 to 255 colours. The text tests count near-matching pixels
 * in regions rather than checking exact pixels, since glyph shapes depend on the fonts found.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "testsupport/TempDeviceRoot.h"
#include "uikit/CGContext.h"
#include "uikit/Renderer.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"

using namespace platform;

namespace {

struct Pixel {
  int r, g, b, a;
  bool operator==(const Pixel&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
  return out << "(" << p.r << " " << p.g << " " << p.b << " " << p.a << ")";
}

// A PNG read back from disk, as a person opening the file would see it.
class Picture {
 public:
  explicit Picture(const std::string& path) : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Picture() { cairo_surface_destroy(surface_); }
  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }

  Pixel at(int x, int y) const {
    // Row y starts y times stride bytes into the data; each pixel is one native 32-bit ARGB word.
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    uint32_t argb = reinterpret_cast<const uint32_t*>(row)[x];
    int a = argb >> 24;
    // Undoes premultiplication with rounding: alpha 128 and a stored channel of 64 give
    // (64*255+64)/128 = 128; zero alpha gives 0, which avoids dividing by zero.
    auto channel = [a](uint32_t premultiplied) { return a == 0 ? 0 : static_cast<int>((premultiplied * 255 + a / 2) / a); };
    return {channel((argb >> 16) & 0xFF), channel((argb >> 8) & 0xFF), channel(argb & 0xFF), a};
  }

  // Pixels in the rectangle whose colour is close to `p` (alpha included).
  int count(int x0, int y0, int x1, int y1, Pixel p) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        Pixel q = at(x, y);
        // A tolerance of 40 per channel, together with alpha above 200, counts solid pixels of the
        // colour but not faint anti-aliased edges.
        if (std::abs(q.r - p.r) < 40 && std::abs(q.g - p.g) < 40 && std::abs(q.b - p.b) < 40 && q.a > 200) ++n;
      }
    return n;
  }

 private:
  cairo_surface_t* surface_;
};

constexpr Pixel kClear{0, 0, 0, 0};
constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};
constexpr Pixel kWhite{255, 255, 255, 255};
constexpr Pixel kBlack{0, 0, 0, 255};

class EllipseView : public UIView {
 public:
  using UIView::UIView;
  void drawRect(const CGRect& rect) override {
    CGContext* context = UIGraphicsGetCurrentContext();
    ASSERT_NE(context, nullptr);
    // The rect here is the whole 100 by 50 bounds, so the ellipse touches all four sides.
    context->addEllipseInRect(rect);
    UIColor::redColor().set();
    context->fillPath();
  }
};

class Rendering : public ::testing::Test {
 protected:
  std::string render(UIView& view, double scale = 1) {
    std::string path = root_.path() + "/out.png";
    // EXPECT rather than ASSERT, so a failed render is reported and the path is still returned.
    EXPECT_TRUE(Renderer::renderToPNG(view, path, scale));
    return path;
  }
  testsupport::TempDeviceRoot root_;
};

}  // namespace

TEST_F(Rendering, DrawRectFillsAnEllipseInTheCurrentContext) {
  EllipseView view(CGRectMake(0, 0, 100, 50));
  view.setNeedsDisplay();
  Picture p(render(view));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.width(), 100);
  EXPECT_EQ(p.height(), 50);
  EXPECT_EQ(p.at(50, 25), kRed);
  EXPECT_EQ(p.at(5, 25), kRed);    // wide: the ellipse reaches the sides
  // For (10,5): ((10-50)/50)² + ((5-25)/25)² = 0.64 + 0.64 = 1.28, which is above 1, so the point
  // is outside the ellipse.
  EXPECT_EQ(p.at(10, 5), kClear);  // outside the ellipse, inside the rectangle
  EXPECT_EQ(p.at(0, 0), kClear);
  EXPECT_FALSE(view.needsDisplay());
  EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);  // only during the pass
}

TEST_F(Rendering, ScaleMultipliesThePixels) {
  EllipseView view(CGRectMake(0, 0, 20, 20));
  Picture p(render(view, 2));
  EXPECT_EQ(p.width(), 40);
  // A 20-point view at scale 2 is 40 pixels wide; pixel (20,20) is the ellipse's center.
  EXPECT_EQ(p.at(20, 20), kRed);
}

TEST_F(Rendering, BackgroundsWithCornerRadiusSubviewsAndClipping) {
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  root->setBackgroundColor(UIColor::whiteColor());
  auto card = std::make_shared<UIView>(CGRectMake(10, 10, 80, 80));
  card->setBackgroundColor(UIColor::blueColor());
  card->layer().setCornerRadius(20);
  card->setClipsToBounds(true);
  auto overflow = std::make_shared<UIView>(CGRectMake(60, 60, 60, 60));  // sticks out of the card
  overflow->setBackgroundColor(UIColor::redColor());
  card->addSubview(overflow);
  root->addSubview(card);

  Picture p(render(*root));
  EXPECT_EQ(p.at(5, 5), kWhite);
  // The corner's arc is centred at (30,30) with radius 20; (11,11) is about 26.9 from it, so the
  // white root shows through.
  EXPECT_EQ(p.at(11, 11), kWhite);  // the card's rounded corner
  EXPECT_EQ(p.at(50, 50), kBlue);
  EXPECT_EQ(p.at(80, 80), kRed);   // the subview, inside the card
  // The overflow view covers 70 to 130 in root coordinates, but the card ends at 90, so (95,95)
  // lies outside the card.
  EXPECT_EQ(p.at(95, 95), kWhite);  // the subview, clipped by the card

  card->setClipsToBounds(false);
  Picture unclipped(render(*root));
  EXPECT_EQ(unclipped.at(95, 95), kRed);
}

TEST_F(Rendering, HiddenAndFadedViews) {
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 20, 10));
  root->setBackgroundColor(UIColor::whiteColor());
  auto hidden = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  hidden->setBackgroundColor(UIColor::blackColor());
  hidden->setHidden(true);
  auto faded = std::make_shared<UIView>(CGRectMake(10, 0, 10, 10));
  faded->setBackgroundColor(UIColor::blackColor());
  faded->setAlpha(0.5);
  root->addSubview(hidden);
  root->addSubview(faded);

  Picture p(render(*root));
  EXPECT_EQ(p.at(5, 5), kWhite);
  Pixel grey = p.at(15, 5);
  // Black at half alpha over white gives a grey of about 128 that stays fully opaque.
  EXPECT_NEAR(grey.r, 128, 2);
  EXPECT_EQ(grey.a, 255);
}

TEST_F(Rendering, LabelTextIsDrawnInItsColourAndAlignment) {
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 200, 60));
  root->setBackgroundColor(UIColor::whiteColor());
  auto label = std::make_shared<UILabel>(CGRectMake(0, 0, 200, 60));
  label->setText("88");
  label->setFont(UIFont::boldSystemFontOfSize(40));
  label->setTextColor(UIColor::blackColor());
  label->setTextAlignment(NSTextAlignmentCenter);
  root->addSubview(label);

  Picture centred(render(*root));
  // Centred "88" puts all its ink in the middle band from 60 to 140, so the bands on either side
  // stay empty.
  int left = centred.count(0, 0, 60, 60, kBlack);
  int middle = centred.count(60, 0, 140, 60, kBlack);
  int right = centred.count(140, 0, 200, 60, kBlack);
  EXPECT_GT(middle, 100);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 0);

  label->setTextAlignment(NSTextAlignmentRight);
  Picture toRight(render(*root));
  EXPECT_GT(toRight.count(140, 0, 200, 60, kBlack), 100);
  // Right alignment leaves the whole left half free of ink.
  EXPECT_EQ(toRight.count(0, 0, 100, 60, kBlack), 0);
}

TEST_F(Rendering, ChineseTextFallsBackToAFontThatHasIt) {
  auto label = std::make_shared<UILabel>(CGRectMake(0, 0, 200, 40));
  label->setBackgroundColor(UIColor::whiteColor());
  label->setText("流量健康");
  label->setFont(UIFont::systemFontOfSize(24));
  Picture p(render(*label));
  // Four glyphs drawn as strokes, not four empty boxes: plenty of ink, spread
  // over the width of four characters.
  EXPECT_GT(p.count(0, 0, 200, 40, kBlack), 200);
  EXPECT_GT(p.count(70, 0, 96, 40, kBlack), 20);
}

TEST_F(Rendering, ButtonTitleIsCentred) {
  UIButton button(CGRectMake(0, 0, 120, 40));
  button.setBackgroundColor(UIColor::blueColor());
  button.setTitle("Open");
  button.setTitleFont(UIFont::boldSystemFontOfSize(20));
  Picture p(render(button));
  // The white title sits in the middle of the blue button, with none in the 20 pixels at its left
  // edge.
  EXPECT_GT(p.count(30, 0, 90, 40, kWhite), 30);
  EXPECT_EQ(p.count(0, 0, 20, 40, kWhite), 0);
}

TEST_F(Rendering, EmptyViewCannotBeRendered) {
  UIView view;
  // A default UIView has no size, so there is nothing to render and renderToPNG returns false.
  EXPECT_FALSE(Renderer::renderToPNG(view, root_.path() + "/empty.png", 1));
}
