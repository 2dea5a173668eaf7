// CairoDrawing: the drawing module over Cairo, with text through Pango.
// Built as libBrookmeshDrawing.so; the view system loads it on first use.
#pragma once

#include "DrawingModule.h"

namespace platform {

// Every operation takes its Cairo surface or context as an argument and the class declares no
// fields, so one instance can serve any number of surfaces and contexts at once.
class CairoDrawing : public DrawingModule {
 public:
  cairo_surface_t* createSurface(int pixelWidth, int pixelHeight) override;
  cairo_surface_t* readPNG(const std::string& path) override;
  // Results come back through the two string pointers: the encoded bytes go to png and a message
  // to error, and the bool gives the outcome.
  bool writePNG(cairo_surface_t* surface, std::string* png, std::string* error) override;
  int pixelWidth(cairo_surface_t* surface) override;
  int pixelHeight(cairo_surface_t* surface) override;
  void destroySurface(cairo_surface_t* surface) override;

  // A context is made over a surface from createSurface or readPNG and released with
  // destroyContext; save and restore bracket the translate, scale and clip changes made between
  // them.
  cairo_t* createContext(cairo_surface_t* surface) override;
  void destroyContext(cairo_t* cairo) override;
  void save(cairo_t* cairo) override;
  void restore(cairo_t* cairo) override;
  void translate(cairo_t* cairo, double x, double y) override;
  void scale(cairo_t* cairo, double x, double y) override;

  void newPath(cairo_t* cairo) override;
  void addRect(cairo_t* cairo, const CGRect& rect) override;
  void addRoundedRect(cairo_t* cairo, const CGRect& rect, double radius) override;
  void addEllipse(cairo_t* cairo, const CGRect& rect) override;
  void fill(cairo_t* cairo, const UIColor& color) override;
  void stroke(cairo_t* cairo, const UIColor& color, double lineWidth) override;
  void clip(cairo_t* cairo) override;

  // beginGroup and endGroup are used in pairs on the same context, and endGroup's alpha is the
  // only opacity setting in this interface.
  void beginGroup(cairo_t* cairo) override;
  void endGroup(cairo_t* cairo, double alpha) override;
  void drawSurface(cairo_t* cairo, cairo_surface_t* surface, const CGRect& rect) override;

  // measureText needs no context, so text can be sized before any surface exists; maxWidth is the
  // width the text must fit into.
  CGSize measureText(const std::string& text, const TextStyle& style, double maxWidth) override;
  void drawText(cairo_t* cairo, const std::string& text, const TextStyle& style, const CGRect& rect) override;
};

}  // namespace platform
