// UIColor: a colour as red, green, blue and alpha components from 0 to 1.
// Colours are values; `set` makes one the fill and stroke colour of the
// current drawing context.
#pragma once

#include <string>

namespace platform {

class UIColor {
 public:
  UIColor() = default;  // clear
  UIColor(double red, double green, double blue, double alpha);

  static UIColor colorWithRed(double red, double green, double blue, double alpha) {
    return UIColor(red, green, blue, alpha);
  }
  static UIColor colorWithWhite(double white, double alpha) { return UIColor(white, white, white, alpha); }

  static UIColor clearColor() { return UIColor(0, 0, 0, 0); }
  static UIColor whiteColor() { return UIColor(1, 1, 1, 1); }
  static UIColor blackColor() { return UIColor(0, 0, 0, 1); }
  static UIColor darkGrayColor() { return colorWithWhite(1.0 / 3, 1); }
  static UIColor grayColor() { return colorWithWhite(0.5, 1); }
  static UIColor lightGrayColor() { return colorWithWhite(2.0 / 3, 1); }
  static UIColor redColor() { return UIColor(1, 0, 0, 1); }
  static UIColor greenColor() { return UIColor(0, 1, 0, 1); }
  static UIColor blueColor() { return UIColor(0, 0, 1, 1); }
  static UIColor orangeColor() { return UIColor(1, 0.5, 0, 1); }
  static UIColor yellowColor() { return UIColor(1, 1, 0, 1); }

  double red() const { return red_; }
  double green() const { return green_; }
  double blue() const { return blue_; }
  double alpha() const { return alpha_; }

  UIColor colorWithAlphaComponent(double alpha) const { return UIColor(red_, green_, blue_, alpha); }

  // Makes this colour the fill and stroke colour of the current drawing
  // context; does nothing outside a drawing pass.
  void set() const;
  void setFill() const;

  // "UIColor(r g b a)" with components as 0-255 values, for log lines and
  // test messages.
  std::string description() const;

  bool operator==(const UIColor&) const = default;

 private:
  double red_ = 0;
  double green_ = 0;
  double blue_ = 0;
  double alpha_ = 0;
};

}  // namespace platform
