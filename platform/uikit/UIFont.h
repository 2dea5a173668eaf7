// UIFont: a font as a family, a size in points and a weight. The system font
// is a sans-serif family; text drawing falls back to another installed font
// for characters the family lacks (Chinese text, for one).
#pragma once

#include <string>
#include <utility>

namespace platform {

class UIFont {
 public:
  UIFont() = default;  // the system font of size 17
  UIFont(std::string familyName, double pointSize, bool bold)
      : family_(std::move(familyName)), size_(pointSize), bold_(bold) {}

  static UIFont systemFontOfSize(double pointSize) { return UIFont(systemFamily(), pointSize, false); }
  static UIFont boldSystemFontOfSize(double pointSize) { return UIFont(systemFamily(), pointSize, true); }
  static UIFont fontWithName(const std::string& familyName, double pointSize) {
    return UIFont(familyName, pointSize, false);
  }
  static const char* systemFamily() { return "Sans"; }

  const std::string& familyName() const { return family_; }
  double pointSize() const { return size_; }
  bool isBold() const { return bold_; }

  UIFont fontWithSize(double pointSize) const { return UIFont(family_, pointSize, bold_); }

  bool operator==(const UIFont&) const = default;

 private:
  std::string family_ = systemFamily();
  double size_ = 17;
  bool bold_ = false;
};

}  // namespace platform
