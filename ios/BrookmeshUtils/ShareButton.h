// ShareButton: a button of the share sheet that shows a small icon with a
// one-line caption centred under it. The sheet's interface makes it by class
// name, gives it an image name and a caption, and sets its frame; the button
// builds its two subviews when woken from the interface and fills and places
// them on every layout pass. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"

class ShareButton : public platform::UIButton {
 public:
  static constexpr const char* kClassName = "ShareButton";

  using platform::UIButton::UIButton;

  // Makes the class known to interfaces under kClassName (again is harmless).
  static void registerViewClass();

  // Builds the icon view and the caption label.
  void awakeFromNib() override;
  // Shows imgName and shareName and centres both subviews horizontally.
  void layoutSubviews() override;

  // Name of the icon in the app's resources; shown at the next layout pass.
  const std::string& imgName() const { return imgName_; }
  void setImgName(const std::string& imgName);
  // The caption; shown at the next layout pass.
  const std::string& shareName() const { return shareName_; }
  void setShareName(const std::string& shareName);

  // The two subviews; null for a button that was not woken from an interface.
  const std::shared_ptr<platform::UIImageView>& icon() const { return icon_; }
  void setIcon(std::shared_ptr<platform::UIImageView> icon) { icon_ = std::move(icon); }
  const std::shared_ptr<platform::UILabel>& text() const { return text_; }
  void setText(std::shared_ptr<platform::UILabel> text) { text_ = std::move(text); }

 private:
  std::string imgName_;
  std::string shareName_;
  std::shared_ptr<platform::UIImageView> icon_;
  std::shared_ptr<platform::UILabel> text_;
};
