#include "Renderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "foundation/Files.h"
#include "foundation/Log.h"

namespace platform {

namespace {

// Views fainter than this are not drawn, as on the platform.
constexpr double kInvisibleAlpha = 0.01;
// The largest surface side in pixels; Cairo refuses larger ones.
constexpr double kMaxPixels = 32767;

void roundedRectPath(cairo_t* cairo, const CGRect& rect, double radius) {
  cairo_new_path(cairo);
  radius = std::min({radius, rect.size.width / 2, rect.size.height / 2});
  if (radius <= 0) {
    cairo_rectangle(cairo, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    return;
  }
  double left = rect.origin.x, top = rect.origin.y;
  double right = left + rect.size.width, bottom = top + rect.size.height;
  cairo_new_sub_path(cairo);
  cairo_arc(cairo, right - radius, top + radius, radius, -M_PI / 2, 0);
  cairo_arc(cairo, right - radius, bottom - radius, radius, 0, M_PI / 2);
  cairo_arc(cairo, left + radius, bottom - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cairo, left + radius, top + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cairo);
}

void setSource(cairo_t* cairo, const UIColor& color) {
  cairo_set_source_rgba(cairo, color.red(), color.green(), color.blue(), color.alpha());
}

void drawBorder(cairo_t* cairo, const UIView& view) {
  const CALayer& layer = view.layer();
  if (layer.borderWidth() <= 0) return;
  // The border lies inside the bounds.
  double half = layer.borderWidth() / 2;
  CGRect inner = CGRectInset(view.bounds(), half, half);
  roundedRectPath(cairo, inner, std::max(0.0, layer.cornerRadius() - half));
  setSource(cairo, layer.borderColor());
  cairo_set_line_width(cairo, layer.borderWidth());
  cairo_stroke(cairo);
}

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

void Renderer::drawView(UIView& view, CGContext& context) {
  if (view.isHidden() || view.alpha() < kInvisibleAlpha) return;
  cairo_t* cairo = context.cairo();
  const CGRect& bounds = view.bounds();
  cairo_save(cairo);
  cairo_translate(cairo, -bounds.origin.x, -bounds.origin.y);
  bool faded = view.alpha() < 1;
  if (faded) cairo_push_group(cairo);

  double radius = view.layer().cornerRadius();
  if (view.backgroundColor().alpha() > 0) {
    roundedRectPath(cairo, bounds, radius);
    setSource(cairo, view.backgroundColor());
    cairo_fill(cairo);
  }
  if (view.layer().masksToBounds()) {
    roundedRectPath(cairo, bounds, radius);
    cairo_clip(cairo);
  }

  // The view's own content never reaches past its bounds.
  cairo_save(cairo);
  cairo_rectangle(cairo, bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
  cairo_clip(cairo);
  cairo_new_path(cairo);
  {
    CGContext own(cairo);
    UIGraphicsPushContext(&own);
    view.drawRect(bounds);
    UIGraphicsPopContext();
  }
  cairo_restore(cairo);
  view.needsDisplay_ = false;

  // Copied: drawing must not be disturbed by a tree that changes under it.
  std::vector<std::shared_ptr<UIView>> subviews = view.subviews();
  for (const auto& sub : subviews) {
    cairo_save(cairo);
    cairo_translate(cairo, sub->frame().origin.x, sub->frame().origin.y);
    drawView(*sub, context);
    cairo_restore(cairo);
  }
  drawBorder(cairo, view);

  if (faded) {
    cairo_pop_group_to_source(cairo);
    cairo_paint_with_alpha(cairo, view.alpha());
  }
  cairo_restore(cairo);
}

cairo_surface_t* Renderer::render(UIView& root, double scale) {
  if (!(scale > 0)) return nullptr;
  double width = std::ceil(root.bounds().size.width * scale);
  double height = std::ceil(root.bounds().size.height * scale);
  if (!(width >= 1 && height >= 1 && width <= kMaxPixels && height <= kMaxPixels)) return nullptr;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  root.layoutIfNeeded();
  cairo_t* cairo = cairo_create(surface);
  cairo_scale(cairo, scale, scale);
  CGContext context(cairo);
  drawView(root, context);
  cairo_destroy(cairo);
  cairo_surface_flush(surface);
  return surface;
}

bool Renderer::renderToPNG(UIView& root, const std::string& path, double scale) {
  cairo_surface_t* surface = render(root, scale);
  if (surface == nullptr) {
    Log::format("Rendering to %s failed: the view has no drawable size", path.c_str());
    return false;
  }
  std::string png;
  cairo_status_t status = cairo_surface_write_to_png_stream(surface, appendToString, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    Log::format("Rendering to %s failed: %s", path.c_str(), cairo_status_to_string(status));
    return false;
  }
  if (!Files::writeAtomically(path, png)) {
    Log::format("Rendering to %s failed: the file could not be written", path.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
