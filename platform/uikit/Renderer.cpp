#include "Renderer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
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

bool Renderer::renderToPNG(UIView& root, const std::string& path, double scale, std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error) {
      *error = reason;
    } else {
      Log::write("Rendering to " + path + " failed: " + reason);
    }
    return false;
  };
  // The file is replaced by a rename, which would put a regular file in the
  // place of a device, a FIFO or a link, and cut a hard link's other names
  // off; only a plain file of its own is replaced.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink != 1)) {
    return fail(S_ISREG(st.st_mode) ? "the file has other links; it is left as it is"
                                    : "not a regular file; it is left as it is");
  }
  cairo_surface_t* surface = render(root, scale);
  if (surface == nullptr) return fail("the view has no drawable size");
  DrawingModule* drawing = DrawingModule::shared();
  std::string png;
  std::string encodeError;
  const bool encoded = drawing->writePNG(surface, &png, &encodeError);
  drawing->destroySurface(surface);
  if (!encoded) return fail(encodeError);
  if (!Files::writeAtomically(path, png)) return fail(std::string("the file could not be written: ") + std::strerror(errno));
  return true;
}

}  // namespace platform
