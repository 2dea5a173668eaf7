// Renderer: the drawing pass. Lays out a view tree and draws it onto a Cairo
// image surface: for each visible view its background (with the layer's
// rounded corners), its own drawRect content (clipped to its bounds), its
// subviews (clipped when the layer masks to bounds) and its border, with the
// view's alpha. The surface covers the root view's bounds, transparent where
// nothing is drawn. The drawing goes through the drawing module.
#pragma once

#include <string>

#include "CGContext.h"
#include "UIView.h"

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

class Renderer {
 public:
  // A new ARGB image surface of the root's size times `scale` pixels, which
  // the caller destroys; nullptr when the size is empty or too large.
  static cairo_surface_t* render(UIView& root, double scale);
  // Renders and writes the PNG file atomically. An existing file at `path`
  // is replaced only when it is a regular file with one link. Returns false
  // when rendering or writing fails or the file is refused, with the reason
  // in `error`, or in a log line when `error` is null.
  static bool renderToPNG(UIView& root, const std::string& path, double scale, std::string* error = nullptr);

  // Draws `view` and its subviews into `context`, whose origin is the view's
  // top-left corner.
  static void drawView(UIView& view, CGContext& context);
};

}  // namespace platform
