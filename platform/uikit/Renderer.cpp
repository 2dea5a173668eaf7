#include "Renderer.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "DrawingModule.h"
#include "foundation/Files.h"
#include "foundation/Log.h"

namespace platform {

namespace {

// Views fainter than this are not drawn, as on the platform.
constexpr double kInvisibleAlpha = 0.01;
// The largest surface side in pixels; Cairo refuses larger ones.
constexpr double kMaxPixels = 32767;

void drawBorder(DrawingModule& drawing, cairo_t* cairo, const UIView& view) {
  const CALayer& layer = view.layer();
  if (layer.borderWidth() <= 0) return;
  // The border lies inside the bounds.
  double half = layer.borderWidth() / 2;
  CGRect inner = CGRectInset(view.bounds(), half, half);
  drawing.newPath(cairo);
  drawing.addRoundedRect(cairo, inner, std::max(0.0, layer.cornerRadius() - half));
  drawing.stroke(cairo, layer.borderColor(), layer.borderWidth());
}

void roundedRectPath(DrawingModule& drawing, cairo_t* cairo, const CGRect& rect, double radius) {
  drawing.newPath(cairo);
  drawing.addRoundedRect(cairo, rect, radius);
}

}  // namespace

void Renderer::drawView(UIView& view, CGContext& context) {
  if (view.isHidden() || view.alpha() < kInvisibleAlpha) return;
  DrawingModule* module = DrawingModule::shared();
  if (module == nullptr) return;
  DrawingModule& drawing = *module;
  cairo_t* cairo = context.cairo();
  const CGRect& bounds = view.bounds();
  drawing.save(cairo);
  drawing.translate(cairo, -bounds.origin.x, -bounds.origin.y);
  bool faded = view.alpha() < 1;
  if (faded) drawing.beginGroup(cairo);

  double radius = view.layer().cornerRadius();
  if (view.backgroundColor().alpha() > 0) {
    roundedRectPath(drawing, cairo, bounds, radius);
    drawing.fill(cairo, view.backgroundColor());
  }
  if (view.layer().masksToBounds()) {
    roundedRectPath(drawing, cairo, bounds, radius);
    drawing.clip(cairo);
  }

  // The view's own content never reaches past its bounds.
  drawing.save(cairo);
  drawing.addRect(cairo, bounds);
  drawing.clip(cairo);
  drawing.newPath(cairo);
  {
    CGContext own(cairo);
    UIGraphicsPushContext(&own);
    view.drawRect(bounds);
    UIGraphicsPopContext();
  }
  drawing.restore(cairo);
  view.needsDisplay_ = false;

  // Copied: drawing must not be disturbed by a tree that changes under it.
  std::vector<std::shared_ptr<UIView>> subviews = view.subviews();
  for (const auto& sub : subviews) {
    drawing.save(cairo);
    drawing.translate(cairo, sub->frame().origin.x, sub->frame().origin.y);
    drawView(*sub, context);
    drawing.restore(cairo);
  }
  drawBorder(drawing, cairo, view);

  if (faded) drawing.endGroup(cairo, view.alpha());
  drawing.restore(cairo);
}

cairo_surface_t* Renderer::render(UIView& root, double scale) {
  if (!(scale > 0)) return nullptr;
  double width = std::ceil(root.bounds().size.width * scale);
  double height = std::ceil(root.bounds().size.height * scale);
  if (!(width >= 1 && height >= 1 && width <= kMaxPixels && height <= kMaxPixels)) return nullptr;
  DrawingModule* drawing = DrawingModule::shared();
  if (drawing == nullptr) return nullptr;
  cairo_surface_t* surface = drawing->createSurface(static_cast<int>(width), static_cast<int>(height));
  if (surface == nullptr) return nullptr;
  root.layoutIfNeeded();
  cairo_t* cairo = drawing->createContext(surface);
  drawing->scale(cairo, scale, scale);
  CGContext context(cairo);
  drawView(root, context);
  drawing->destroyContext(cairo);
  return surface;
}

bool Renderer::renderToPNG(UIView& root, const std::string& path, double scale) {
  cairo_surface_t* surface = render(root, scale);
  if (surface == nullptr) {
    Log::format("Rendering to %s failed: the view has no drawable size", path.c_str());
    return false;
  }
  DrawingModule* drawing = DrawingModule::shared();
  std::string png;
  std::string error;
  const bool encoded = drawing->writePNG(surface, &png, &error);
  drawing->destroySurface(surface);
  if (!encoded) {
    Log::format("Rendering to %s failed: %s", path.c_str(), error.c_str());
    return false;
  }
  if (!Files::writeAtomically(path, png)) {
    Log::format("Rendering to %s failed: the file could not be written", path.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
