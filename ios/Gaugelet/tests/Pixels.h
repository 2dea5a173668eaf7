// Reading PNG files back, pixel by pixel, as a person opening them would see
// them.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "uikit/UIColor.h"

struct Pixel {
  int r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Pixel&) const = default;

  // Each component from 0 to 1 becomes the nearest of 0 to 255, so 82/255.0 gives 82 and 0.5 gives
  // 128.
  static Pixel of(const platform::UIColor& c) {
    auto byte = [](double v) { return static_cast<int>(v * 255 + 0.5); };
    return {byte(c.red()), byte(c.green()), byte(c.blue()), byte(c.alpha())};
  }
};

inline std::ostream& operator<<(std::ostream& out, const Pixel& p) {
  return out << "(" << p.r << " " << p.g << " " << p.b << " " << p.a << ")";
}

class Picture {
 public:
  // Cairo returns an error surface rather than null for an unreadable file, so check ok() before
  // width, height or at.
  explicit Picture(const std::string& path) : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
  explicit Picture(cairo_surface_t* surface) : surface_(surface) {}  // takes it
  ~Picture() { cairo_surface_destroy(surface_); }
  // Copies are deleted because each Picture destroys its surface exactly once.
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  bool ok() const { return surface_ && cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }

  Pixel at(int x, int y) const {
    // Flushing makes pending drawing reach the data. x and y must lie inside the image.
    cairo_surface_flush(surface_);
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    uint32_t argb = reinterpret_cast<const uint32_t*>(row)[x];
    int a = static_cast<int>(argb >> 24);
    // Cairo stores ARGB32 premultiplied by alpha, so each channel is divided back with rounding:
    // alpha 128 and stored 64 give (64*255+64)/128 = 128, and a fully clear pixel reads as all
    // zeros.
    auto channel = [a](uint32_t v) { return a == 0 ? 0 : static_cast<int>((v * 255 + a / 2) / a); };
    return {channel((argb >> 16) & 0xFF), channel((argb >> 8) & 0xFF), channel(argb & 0xFF), a};
  }

 private:
  cairo_surface_t* surface_;
};
