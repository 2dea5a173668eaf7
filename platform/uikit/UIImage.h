// UIImage: a bitmap image read from a PNG file. Images are shared
// (std::shared_ptr) and never change once made.
#pragma once

#include <memory>
#include <string>

#include "CGGeometry.h"

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

class UIImage {
 public:
  // The image `name` of the main bundle's resources: "name" as given, else
  // "name.png", "name@2x.png" or "name@3x.png" (the last two at their
  // scale). nullptr when there is none or it cannot be read.
  static std::shared_ptr<UIImage> imageNamed(const std::string& name);
  static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path, double scale = 1);

  // Takes ownership of `surface`, an image surface.
  UIImage(cairo_surface_t* surface, double scale);
  ~UIImage();
  UIImage(const UIImage&) = delete;
  UIImage& operator=(const UIImage&) = delete;

  // The size in points: the pixel size divided by the scale.
  CGSize size() const;
  double scale() const { return scale_; }
  cairo_surface_t* surface() const { return surface_; }

  // Draws the image scaled into `rect` of the current graphics context;
  // does nothing outside a drawing pass.
  void drawInRect(const CGRect& rect) const;

 private:
  cairo_surface_t* surface_;
  double scale_;
};

}  // namespace platform
