// DrawingModule: what the view system draws with. Cairo and Pango, and the
// dozens of libraries they bring, live in a module of their own
// (libBrookmeshDrawing.so, beside the binaries) that is loaded the first
// time something is drawn, measured or read from a PNG file, so that a
// process that never draws does not load them at start.
#pragma once

#include <string>

#include "CGGeometry.h"
#include "UIColor.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace platform {

struct TextStyle;

class DrawingModule {
 public:
  // The loaded module, or nullptr (with one log line) when it cannot be
  // loaded. Thread-safe; the module stays loaded until exit.
  static DrawingModule* shared();

  virtual ~DrawingModule() = default;

  // Image surfaces (ARGB). Both give nullptr on failure.
  virtual cairo_surface_t* createSurface(int pixelWidth, int pixelHeight) = 0;
  virtual cairo_surface_t* readPNG(const std::string& path) = 0;
  // The surface as PNG bytes; on failure false, with the reason.
  virtual bool writePNG(cairo_surface_t* surface, std::string* png, std::string* error) = 0;
  virtual int pixelWidth(cairo_surface_t* surface) = 0;
  virtual int pixelHeight(cairo_surface_t* surface) = 0;
  virtual void destroySurface(cairo_surface_t* surface) = 0;

  // Contexts drawing onto a surface; destroying one flushes its surface.
  virtual cairo_t* createContext(cairo_surface_t* surface) = 0;
  virtual void destroyContext(cairo_t* cairo) = 0;
  // Saves and restores the transform, the clip and the source.
  virtual void save(cairo_t* cairo) = 0;
  virtual void restore(cairo_t* cairo) = 0;
  virtual void translate(cairo_t* cairo, double x, double y) = 0;
  virtual void scale(cairo_t* cairo, double x, double y) = 0;

  // Paths. fill() and stroke() paint the current path (non-zero winding)
  // and empty it; clip() narrows the clip to it and empties it.
  virtual void newPath(cairo_t* cairo) = 0;
  virtual void addRect(cairo_t* cairo, const CGRect& rect) = 0;
  virtual void addRoundedRect(cairo_t* cairo, const CGRect& rect, double radius) = 0;
  virtual void addEllipse(cairo_t* cairo, const CGRect& rect) = 0;
  virtual void fill(cairo_t* cairo, const UIColor& color) = 0;
  virtual void stroke(cairo_t* cairo, const UIColor& color, double lineWidth) = 0;
  virtual void clip(cairo_t* cairo) = 0;

  // What is drawn between the two is composited at once, with `alpha`.
  virtual void beginGroup(cairo_t* cairo) = 0;
  virtual void endGroup(cairo_t* cairo, double alpha) = 0;
  // Paints `surface` scaled into `rect`.
  virtual void drawSurface(cairo_t* cairo, cairo_surface_t* surface, const CGRect& rect) = 0;

  // Text laid out with Pango: its size no wider than `maxWidth` (0: no
  // limit), and drawn inside `rect`, centred vertically.
  virtual CGSize measureText(const std::string& text, const TextStyle& style, double maxWidth) = 0;
  virtual void drawText(cairo_t* cairo, const std::string& text, const TextStyle& style, const CGRect& rect) = 0;
};

}  // namespace platform

// The module's one exported function.
extern "C" platform::DrawingModule* brookmeshDrawingModule();
