/*
 * Implements the drawing module on cairo image surfaces, with pango for text. Surfaces and
 * contexts are made and freed through matching calls, and path building, fill, stroke, clip and
 * groups act on the given cairo context. Text goes through makeLayout, which turns a TextStyle and
 * an optional width into a pango layout. measureText lays the text out on a throwaway 1×1 surface,
 * and drawText lays it out on the target and centres it vertically in its rectangle.
 */
#include "CairoDrawing.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "TextDrawing.h"

namespace platform {

namespace {

void setSource(cairo_t* cairo, const UIColor& color) {
  cairo_set_source_rgba(cairo, color.red(), color.green(), color.blue(), color.alpha());
}

// Write callback for cairo's PNG stream: appends each chunk to the std::string given as closure
// and reports success.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Pango's sizes are in its units (1/PANGO_SCALE of a device unit); a point
// is one device unit of the drawing context.
int toPango(double points) {
  double scaled = points * PANGO_SCALE;
  // Zero, negative and NaN all give 0 (the comparison fails for NaN); large values are capped at
  // 1e9 to fit in an int. Example: 12.5 points × 1024 = 12800.
  if (!(scaled > 0)) return 0;
  return static_cast<int>(std::min(scaled, 1e9));
}

PangoLayout* makeLayout(cairo_t* cairo, const std::string& text, const TextStyle& style, double width) {
  PangoLayout* layout = pango_cairo_create_layout(cairo);
  // Hinting off so that sizes do not depend on the target's resolution.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
  cairo_font_options_destroy(options);
  pango_layout_context_changed(layout);

  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, style.font.familyName().c_str());
  pango_font_description_set_weight(font, style.font.isBold() ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  // At least one pango unit, so a zero or negative point size still gives a usable font.
  pango_font_description_set_absolute_size(font, std::max(1, toPango(style.font.pointSize())));
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);

  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  // A width of 0 or less means no limit: no wrapping and no ellipsis.
  if (width > 0) {
    pango_layout_set_width(layout, toPango(width));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  // A negative height limits the layout to that many lines.
  pango_layout_set_height(layout, style.numberOfLines > 0 ? -style.numberOfLines : -1000000);
  // A single line also keeps newlines from starting new paragraphs.
  if (style.numberOfLines == 1) pango_layout_set_single_paragraph_mode(layout, TRUE);

  switch (style.alignment) {
    case NSTextAlignmentCenter:
      pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
      break;
    case NSTextAlignmentRight:
      pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
      break;
    // Justified text stretches full lines, starting from left alignment.
    case NSTextAlignmentJustified:
      pango_layout_set_justify(layout, TRUE);
      pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
      break;
    // Left and every other alignment value draw left aligned.
    default:
      pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
      break;
  }
  return layout;
}

CGSize layoutSize(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  // Uses the logical extents rather than the ink extents, converted from pango units back to
  // points.
  return {static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE};
}

}  // namespace

cairo_surface_t* CairoDrawing::createSurface(int pixelWidth, int pixelHeight) {
  // Returns nullptr instead of cairo's error surface when creation fails; the caller owns a
  // surface it gets and frees it with destroySurface.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return surface;
}

cairo_surface_t* CairoDrawing::readPNG(const std::string& path) {
  // Same contract as createSurface: nullptr when the file cannot be read as a PNG.
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return surface;
}

bool CairoDrawing::writePNG(cairo_surface_t* surface, std::string* png, std::string* error) {
  // The PNG bytes are appended to whatever *png already holds; on failure cairo's status text goes
  // to *error.
  cairo_status_t status = cairo_surface_write_to_png_stream(surface, appendToString, png);
  if (status == CAIRO_STATUS_SUCCESS) return true;
  *error = cairo_status_to_string(status);
  return false;
}

int CairoDrawing::pixelWidth(cairo_surface_t* surface) { return cairo_image_surface_get_width(surface); }

int CairoDrawing::pixelHeight(cairo_surface_t* surface) { return cairo_image_surface_get_height(surface); }

void CairoDrawing::destroySurface(cairo_surface_t* surface) { cairo_surface_destroy(surface); }

cairo_t* CairoDrawing::createContext(cairo_surface_t* surface) { return cairo_create(surface); }

void CairoDrawing::destroyContext(cairo_t* cairo) {
  // Takes a reference to the target first, so the surface is still valid after cairo_destroy and
  // can be flushed; that extra reference is dropped last.
  cairo_surface_t* surface = cairo_get_target(cairo);
  cairo_surface_reference(surface);
  cairo_destroy(cairo);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

void CairoDrawing::save(cairo_t* cairo) { cairo_save(cairo); }

void CairoDrawing::restore(cairo_t* cairo) { cairo_restore(cairo); }

void CairoDrawing::translate(cairo_t* cairo, double x, double y) { cairo_translate(cairo, x, y); }

void CairoDrawing::scale(cairo_t* cairo, double x, double y) { cairo_scale(cairo, x, y); }

void CairoDrawing::newPath(cairo_t* cairo) { cairo_new_path(cairo); }

void CairoDrawing::addRect(cairo_t* cairo, const CGRect& rect) {
  cairo_rectangle(cairo, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

void CairoDrawing::addRoundedRect(cairo_t* cairo, const CGRect& rect, double radius) {
  // The radius is capped at half of each side: a 40×20 rect with radius 15 gets radius 10.
  radius = std::min({radius, rect.size.width / 2, rect.size.height / 2});
  // A zero or negative radius gives a plain rectangle.
  if (radius <= 0) {
    addRect(cairo, rect);
    return;
  }
  double left = rect.origin.x, top = rect.origin.y;
  double right = left + rect.size.width, bottom = top + rect.size.height;
  cairo_new_sub_path(cairo);
  // Corners go clockwise from the top right in a new sub-path, so the shape is not joined to the
  // current point.
  cairo_arc(cairo, right - radius, top + radius, radius, -M_PI / 2, 0);
  cairo_arc(cairo, right - radius, bottom - radius, radius, 0, M_PI / 2);
  cairo_arc(cairo, left + radius, bottom - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cairo, left + radius, top + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cairo);
}

// An arc of radius 1 scaled to the rectangle; the scaling is undone before
// the path is used, so only the path's shape is affected.
void CairoDrawing::addEllipse(cairo_t* cairo, const CGRect& rect) {
  double width = CGRectGetWidth(rect);
  double height = CGRectGetHeight(rect);
  // An empty rect adds nothing; scaling by zero would make the matrix non-invertible.
  if (width == 0 || height == 0) return;
  cairo_save(cairo);
  cairo_translate(cairo, CGRectGetMidX(rect), CGRectGetMidY(rect));
  cairo_scale(cairo, width / 2, height / 2);
  cairo_new_sub_path(cairo);
  cairo_arc(cairo, 0, 0, 1, 0, 2 * M_PI);
  cairo_close_path(cairo);
  cairo_restore(cairo);
}

void CairoDrawing::fill(cairo_t* cairo, const UIColor& color) {
  setSource(cairo, color);
  // Nonzero winding rule; cairo_fill also clears the path.
  cairo_set_fill_rule(cairo, CAIRO_FILL_RULE_WINDING);
  cairo_fill(cairo);
}

void CairoDrawing::stroke(cairo_t* cairo, const UIColor& color, double lineWidth) {
  setSource(cairo, color);
  cairo_set_line_width(cairo, lineWidth);
  // cairo_stroke also clears the path.
  cairo_stroke(cairo);
}

void CairoDrawing::clip(cairo_t* cairo) { cairo_clip(cairo); }

void CairoDrawing::beginGroup(cairo_t* cairo) { cairo_push_group(cairo); }

void CairoDrawing::endGroup(cairo_t* cairo, double alpha) {
  // Pops the group pushed by beginGroup and paints it at `alpha`, so calls must pair up.
  cairo_pop_group_to_source(cairo);
  cairo_paint_with_alpha(cairo, alpha);
}

void CairoDrawing::drawSurface(cairo_t* cairo, cairo_surface_t* surface, const CGRect& rect) {
  double width = cairo_image_surface_get_width(surface);
  double height = cairo_image_surface_get_height(surface);
  // A surface with no pixels draws nothing, which also avoids dividing by zero.
  if (width <= 0 || height <= 0) return;
  cairo_save(cairo);
  cairo_translate(cairo, rect.origin.x, rect.origin.y);
  // Stretches the image to the rect: a 100×50 surface drawn into a 200×200 rect is scaled by 2
  // across and 4 down.
  cairo_scale(cairo, rect.size.width / width, rect.size.height / height);
  cairo_set_source_surface(cairo, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cairo), CAIRO_FILTER_GOOD);
  cairo_paint(cairo);
  cairo_restore(cairo);
}

CGSize CairoDrawing::measureText(const std::string& text, const TextStyle& style, double maxWidth) {
  // A 1×1 surface is enough, since pango only needs a cairo context to measure.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cairo = cairo_create(surface);
  PangoLayout* layout = makeLayout(cairo, text, style, maxWidth);
  CGSize size = layoutSize(layout);
  g_object_unref(layout);
  cairo_destroy(cairo);
  cairo_surface_destroy(surface);
  // Rounded up to whole points: 41.3 × 16.2 becomes 42 × 17.
  return {std::ceil(size.width), std::ceil(size.height)};
}

void CairoDrawing::drawText(cairo_t* cairo, const std::string& text, const TextStyle& style, const CGRect& rect) {
  cairo_save(cairo);
  // Clears any current path so the text's move_to does not extend it; save and restore keep the
  // source and path changes local.
  cairo_new_path(cairo);
  PangoLayout* layout = makeLayout(cairo, text, style, rect.size.width);
  CGSize size = layoutSize(layout);
  // Centres the laid-out block vertically: rect y 10, height 40, text height 20 gives y 20. Text
  // taller than the rect gets a negative offset and starts above it.
  double y = rect.origin.y + (rect.size.height - size.height) / 2;
  setSource(cairo, style.color);
  cairo_move_to(cairo, rect.origin.x, y);
  // Horizontal placement comes from the layout width and alignment set in makeLayout.
  pango_cairo_show_layout(cairo, layout);
  g_object_unref(layout);
  cairo_restore(cairo);
}

}  // namespace platform

platform::DrawingModule* brookmeshDrawingModule() {
  static platform::CairoDrawing* module = new platform::CairoDrawing();  // lives until exit, as the module does
  return module;
}
