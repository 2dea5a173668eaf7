#include "TextDrawing.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Pango's sizes are in its units (1/PANGO_SCALE of a device unit); a point
// is one device unit of the drawing context.
int toPango(double points) {
  double scaled = points * PANGO_SCALE;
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
  pango_font_description_set_absolute_size(font, std::max(1, toPango(style.font.pointSize())));
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);

  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  if (width > 0) {
    pango_layout_set_width(layout, toPango(width));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  // A negative height limits the layout to that many lines.
  pango_layout_set_height(layout, style.numberOfLines > 0 ? -style.numberOfLines : -1000000);
  if (style.numberOfLines == 1) pango_layout_set_single_paragraph_mode(layout, TRUE);

  switch (style.alignment) {
    case NSTextAlignmentCenter:
      pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
      break;
    case NSTextAlignmentRight:
      pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
      break;
    case NSTextAlignmentJustified:
      pango_layout_set_justify(layout, TRUE);
      pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
      break;
    default:
      pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
      break;
  }
  return layout;
}

CGSize layoutSize(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return {static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE};
}

}  // namespace

CGSize TextDrawing::measure(const std::string& text, const TextStyle& style, double maxWidth) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cairo = cairo_create(surface);
  PangoLayout* layout = makeLayout(cairo, text, style, maxWidth);
  CGSize size = layoutSize(layout);
  g_object_unref(layout);
  cairo_destroy(cairo);
  cairo_surface_destroy(surface);
  return {std::ceil(size.width), std::ceil(size.height)};
}

void TextDrawing::draw(CGContext& context, const std::string& text, const TextStyle& style, const CGRect& rect) {
  if (text.empty() || rect.size.width <= 0 || rect.size.height <= 0) return;
  cairo_t* cairo = context.cairo();
  cairo_save(cairo);
  cairo_new_path(cairo);
  PangoLayout* layout = makeLayout(cairo, text, style, rect.size.width);
  CGSize size = layoutSize(layout);
  double y = rect.origin.y + (rect.size.height - size.height) / 2;
  cairo_set_source_rgba(cairo, style.color.red(), style.color.green(), style.color.blue(), style.color.alpha());
  cairo_move_to(cairo, rect.origin.x, y);
  pango_cairo_show_layout(cairo, layout);
  g_object_unref(layout);
  cairo_restore(cairo);
}

}  // namespace platform
