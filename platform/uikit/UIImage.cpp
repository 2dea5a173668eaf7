#include "UIImage.h"

#include <cairo.h>

#include "CGContext.h"
#include "foundation/Bundle.h"
#include "foundation/Files.h"

namespace platform {

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) {
  std::shared_ptr<Bundle> bundle = Bundle::main();
  if (name.empty() || !bundle) return nullptr;
  if (name.find('/') != std::string::npos || name.starts_with("..")) return nullptr;
  struct Candidate {
    std::string file;
    double scale;
  };
  const Candidate candidates[] = {{name, 1}, {name + ".png", 1}, {name + "@2x.png", 2}, {name + "@3x.png", 3}};
  for (const Candidate& c : candidates) {
    std::string path = bundle->resourcePath() + "/" + c.file;
    if (Files::exists(path) && !Files::isDirectory(path)) {
      if (auto image = imageWithContentsOfFile(path, c.scale)) return image;
    }
  }
  return nullptr;
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path, double scale) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return std::make_shared<UIImage>(surface, scale > 0 ? scale : 1);
}

UIImage::UIImage(cairo_surface_t* surface, double scale) : surface_(surface), scale_(scale) {}

UIImage::~UIImage() { cairo_surface_destroy(surface_); }

CGSize UIImage::size() const {
  return {cairo_image_surface_get_width(surface_) / scale_, cairo_image_surface_get_height(surface_) / scale_};
}

void UIImage::drawInRect(const CGRect& rect) const {
  CGContext* context = UIGraphicsGetCurrentContext();
  if (context == nullptr || CGRectIsEmpty(rect)) return;
  double pixelWidth = cairo_image_surface_get_width(surface_);
  double pixelHeight = cairo_image_surface_get_height(surface_);
  if (pixelWidth <= 0 || pixelHeight <= 0) return;
  cairo_t* cairo = context->cairo();
  cairo_save(cairo);
  cairo_translate(cairo, rect.origin.x, rect.origin.y);
  cairo_scale(cairo, rect.size.width / pixelWidth, rect.size.height / pixelHeight);
  cairo_set_source_surface(cairo, surface_, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cairo), CAIRO_FILTER_GOOD);
  cairo_paint(cairo);
  cairo_restore(cairo);
}

}  // namespace platform
