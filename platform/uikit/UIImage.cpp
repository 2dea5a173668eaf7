/*
 * Loads PNG files into shared images through the drawing module, and reports and draws their point
 * size. imageNamed searches the main bundle's resources for a readable file, and each image owns
 * its surface until it is destroyed.
 */
#include "UIImage.h"

#include "CGContext.h"
#include "DrawingModule.h"
#include "foundation/Bundle.h"
#include "foundation/Files.h"

namespace platform {

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) {
  std::shared_ptr<Bundle> bundle = Bundle::main();
  if (name.empty() || !bundle) return nullptr;
  // Names with a slash or a leading ".." are refused, so lookups stay inside the resource
  // directory.
  if (name.find('/') != std::string::npos || name.starts_with("..")) return nullptr;
  struct Candidate {
    std::string file;
    double scale;
  };
  // Tried in this order; the first existing, readable file wins.
  const Candidate candidates[] = {{name, 1}, {name + ".png", 1}, {name + "@2x.png", 2}, {name + "@3x.png", 3}};
  for (const Candidate& c : candidates) {
    std::string path = bundle->resourcePath() + "/" + c.file;
    if (Files::exists(path) && !Files::isDirectory(path)) {
      // An unreadable file falls through to the next candidate.
      if (auto image = imageWithContentsOfFile(path, c.scale)) return image;
    }
  }
  return nullptr;
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path, double scale) {
  DrawingModule* drawing = DrawingModule::shared();
  cairo_surface_t* surface = drawing ? drawing->readPNG(path) : nullptr;
  if (surface == nullptr) return nullptr;
  // A scale of zero or below becomes 1.
  return std::make_shared<UIImage>(surface, scale > 0 ? scale : 1);
}

UIImage::UIImage(cairo_surface_t* surface, double scale) : surface_(surface), scale_(scale) {}

UIImage::~UIImage() {
  // Without a drawing module the surface is not released here.
  if (DrawingModule* drawing = DrawingModule::shared()) drawing->destroySurface(surface_);
}

CGSize UIImage::size() const {
  DrawingModule* drawing = DrawingModule::shared();
  if (!drawing) return {};
  // For example, 200 x 100 pixels at scale 2 gives 100 x 50 points.
  return {drawing->pixelWidth(surface_) / scale_, drawing->pixelHeight(surface_) / scale_};
}

void UIImage::drawInRect(const CGRect& rect) const {
  CGContext* context = UIGraphicsGetCurrentContext();
  DrawingModule* drawing = DrawingModule::shared();
  if (context == nullptr || drawing == nullptr || CGRectIsEmpty(rect)) return;
  drawing->drawSurface(context->cairo(), surface_, rect);
}

}  // namespace platform
